#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

// The values of the program file's version block that the About dialog shows; rewritten on every show.
struct AboutVersionRecord {
    std::wstring description;
    std::wstring versionHead;  // "FileVersion" up to its last "."
    std::wstring versionTail;  // "FileVersion" after its last "."
    std::wstring buildDate;    // "Comments" up to its first space
    std::wstring copyright;
};
extern AboutVersionRecord AboutVersionInfo;

// The About dialog: description, version, build date and copyright from the program file's own version
// block, beside the maker's logo and address, in the language the main window hands it.
class TAboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutDialog(QWidget* owner = nullptr);
    ~TAboutDialog() override;

    QLabel* lblTitle = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lblDate = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* ImageLogo = nullptr;
    QPushButton* btnOK = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

    // Written by the main window before each show: "de", "en", "cn"; anything else gives English.
    std::string languageCode;

    void FormShow(QObject* source);
    void SetLanguageTexts();
    static void ReadVersionInfo(const std::wstring& path);
    static std::wstring GetVersionString(const std::wstring& path, const std::wstring& name);
    void btnOKClick(QObject* source);

  protected:
    void showEvent(QShowEvent* event) override;
};

extern TAboutDialog* AboutDialog;
