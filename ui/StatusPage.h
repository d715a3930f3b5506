#pragma once

#include <chrono>

// How long the status page may take to load before the view stops it and shows an error page: a sensor
// answers in a blink, a silent address would keep the view spinning for minutes. Tests shorten it.
extern std::chrono::milliseconds statusPageLoadBound;
