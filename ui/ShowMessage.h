#pragma once

#include <QString>

// The pages' modal message box: the text and an OK button, titled with the program's name. Returns
// when the technician has closed it.
void ShowMessage(const QString& text);
