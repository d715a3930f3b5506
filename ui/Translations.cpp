// The translation table, the window's captions and the language setting of the main window.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <fstream>
#include <iostream>

#include "ui/SettingsFile.h"
#include "ui/ViewController.h"

// Maps msgid to msgstr; LoadTranslation fills it and Translate reads it.
std::map<std::string, std::string> translations;
// The code of the language in use ("en", "de", "cn" or "jp"); the About dialog receives it.
std::string currentLanguage;

namespace {

constexpr const char* settingsSection = "lastSession";
constexpr const char* languageKey = "language";

// The line from `first` on with every double quote removed; a line too short for `first` gives "".
std::string unquoted(const std::string& line, std::size_t first) {
    // Example: for the line msgid "File", index 7 is just past the opening quote, so this yields
    // File once the closing quote is erased.
    if (line.size() <= first) return {};
    std::string text = line.substr(first);
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

void setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    // Resizing lets the label's width follow the translated text, which can be longer than the
    // English caption.
    label->adjustSize();
}

}  // namespace

// Reads a gettext-style file line by line and takes only single-line msgid and msgstr entries. The
// table is not cleared first, so keys from an earlier file stay unless this file has them too.
void TStelvaneForm::LoadTranslation(const std::string& path) {
    std::ifstream file(path);
    // Without the file, the table and the captions keep whatever they held before.
    if (!file) {
        std::cerr << "Failed to open translation file." << std::endl;
        return;
    }
    std::string key;
    std::string value;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF files read as on their home
        // "msgid " is six characters and the quote is the seventh, so the text starts at index 7;
        // for "msgstr " it starts at index 8. Continuation lines that begin with a quote, and
        // comment lines, match neither prefix and are skipped.
        if (line.rfind("msgid ", 0) == 0) {
            key = unquoted(line, 7);
        } else if (line.rfind("msgstr ", 0) == 0) {
            value = unquoted(line, 8);
            // Each msgstr completes the pair begun by the latest msgid; a later pair with the same
            // msgid replaces the earlier one.
            translations[key] = value;
            key.clear();
            value.clear();
        }
    }
}

QString TStelvaneForm::Translate(const std::string& msgid) {
    auto found = translations.find(msgid);
    // A key that is missing gives back the msgid itself, so the English captions show when no
    // translation is loaded.
    const std::string& text = found != translations.end() ? found->second : msgid;
    return QString::fromUtf8(text.c_str());  // up to the first NUL
}

void TStelvaneForm::ApplyTranslations() {
    // Needs every widget named here to exist already, so it runs only after the constructor has
    // built the cards and the menu.
    File1->setTitle(Translate("File"));
    Help1->setTitle(Translate("Help"));
    File2->setText(Translate("Close"));
    Help2->setText(Translate("About"));
    setCaption(NetworkAdapterLabel, Translate("Network Adapter:"));
    setCaption(NodeIdLabel, Translate("MAC Addr:"));
    SearchNodesBtn->setText(Translate("Search"));
    DeviceNameGroupBox->setTitle(Translate("Device Name"));
    setCaption(DeviceNameCurrentValueLabel, Translate("Current Value:"));
    ChangeDeviceNameBtn->setText(Translate("Set"));
    FAddressGroupBox->setTitle(Translate("F Address"));
    setCaption(FAddressCurrentValueLabel, Translate("Current Value:"));
    ChangeFAddressBtn->setText(Translate("Set"));
    CRCCalculatorGroupBox->setTitle(Translate("CRC Calculator"));
    setCaption(UIDLabel, Translate("UID:"));
    setCaption(FWVersionLabel, Translate("FW Version:"));
    setCaption(ItemNumberLabel, Translate("Item Number:"));
    setCaption(SerialNumberLabel, Translate("Serial Number:"));
    FWLoadBtn->setText(Translate("Load"));
    setCaption(MethodLabel, Translate("Method:"));
    FWUpdateBtn->setText(Translate("Update"));
    FWForceCheckbox->setText(Translate("Force"));
    FWForceCheckbox->adjustSize();
    ErrorLogLoadBtn->setText(Translate("Load"));
    ErrorLogReadBtn->setText(Translate("Read"));
    ErrorLogSaveBtn->setText(Translate("Save"));
    const char* columns[] = {"Timestamp", "Error Number", "Error", "Value"};
    // The error table must already have four header items; the column names double as msgids.
    for (int column = 0; column < 4; ++column) {
        ErrorOutput->horizontalHeaderItem(column)->setText(Translate(columns[column]));
    }
    ReloadWebviewBtn->setText(Translate("Reload"));
}

void TStelvaneForm::selectStartupLanguage() {
    // Uses the default settings path, which is relative to the working directory.
    SettingsFile settings;
    // On a first run the setting is written as "en", no translation file is read and
    // ApplyTranslations is not called, so the captions stay as they were built.
    if (!settings.exists()) {
        English1->setChecked(true);
        settings.setValue(settingsSection, languageKey, "en");
        settings.save();
        currentLanguage = "en";
        return;  // the built-in English captions stay
    }
    settings.load();
    // When the key is missing it is written as "en" first, so the value read next is "en" and the
    // English file gets loaded.
    if (!settings.keyExists(settingsSection, languageKey)) {
        settings.setValue(settingsSection, languageKey, "en");
        settings.save();
    }
    const std::string code = settings.value(settingsSection, languageKey);
    // With "jp", or with a code not listed here, no file is loaded and no item is ticked, and
    // ApplyTranslations still runs with whatever the table holds.
    if (code == "de") {
        LoadTranslation("lang/de_DE.po");
        German1->setChecked(true);
        currentLanguage = "de";
    } else if (code == "en") {
        LoadTranslation("lang/en.po");
        English1->setChecked(true);
        currentLanguage = "en";
    } else if (code == "cn") {
        LoadTranslation("lang/cn.po");
        Chinese1->setChecked(true);
        currentLanguage = "cn";
    } else if (code == "jp") {
        currentLanguage = "jp";
    }
    ApplyTranslations();
}

void TStelvaneForm::changeLanguage(const std::string& code, const char* translationFile) {
    // Loading before setting keeps the file's other keys when it is saved again.
    SettingsFile settings;
    settings.load();
    settings.setValue(settingsSection, languageKey, code);
    settings.save();
    // With no file, as for "jp", the setting is stored but the captions of the previous language
    // stay on screen.
    if (!translationFile) {
        currentLanguage = code;
        return;
    }
    LoadTranslation(translationFile);
    currentLanguage = code;
    ApplyTranslations();
}

// The item's tick has already moved when these run (a click on the ticked item takes it away).
void TStelvaneForm::ChangeLanguage_DE(QObject*) { changeLanguage("de", "lang/de_DE.po"); }
void TStelvaneForm::ChangeLanguage_EN(QObject*) { changeLanguage("en", "lang/en.po"); }
void TStelvaneForm::ChangeLanguage_CN(QObject*) { changeLanguage("cn", "lang/cn.po"); }
void TStelvaneForm::ChangeLanguage_JP(QObject*) { changeLanguage("jp", nullptr); }
