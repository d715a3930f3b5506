#pragma once

#include <string>
#include <vector>

// One update method of the loaded package: the names of the images it sends, in sending order.
struct UpdateMethod {
    std::string name;
    std::vector<std::string> lines;
};
