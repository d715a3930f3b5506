/*
 * Builds a fixed-size About dialog from labels placed at absolute positions, whose texts are
 * filled in only when the program shows it. showEvent runs FormShow through
 * StelvaneApplication::runHandler. FormShow first sets the captions for languageCode, then reads
 * the running program file's version block into the global AboutVersionInfo and copies its fields
 * into the labels. GetVersionString looks up one named string under the block's first translation
 * and reshapes two of them. The OK button closes the dialog through the same handler wrapper.
 */
#include "ui/AboutForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cstdio>

#include "ui/FormFont.h"
#include "ui/Logo.h"
#include "ui/MakerAddress.h"
#include "ui/StelvaneApplication.h"
#include "ui/VersionInfo.h"

AboutVersionRecord AboutVersionInfo;
TAboutDialog* AboutDialog = nullptr;

namespace {

// Only the position is set here; the size comes later from setCaption's adjustSize, apart from the
// logo, which is resized by hand.
QLabel* label(QWidget* parent, const char* name, int left, int top) {
    auto* widget = new QLabel(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->move(left, top);
    return widget;
}

// There is no layout, so each label must be resized to its new text; without adjustSize a longer
// text would be cut to the old width.
void setCaption(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

QString fromWide(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

TAboutDialog::TAboutDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(formFont());
    setFixedSize(352, 119);
    // The window colour, as the main window has, behind the labels and the logo.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    lblTitle = label(this, "lblTitle", 8, 4);
    QFont titleFont = formFont();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    lblTitle->setFont(titleFont);
    Label2 = label(this, "Label2", 8, 36);
    lblVersion = label(this, "lblVersion", 76, 36);
    Label5 = label(this, "Label5", 8, 57);
    lblDate = label(this, "lblDate", 76, 57);
    lblCopyright = label(this, "lblCopyright", 189, 36);
    ImageLogo = label(this, "ImageLogo", 189, 4);
    ImageLogo->resize(149, 29);
    ImageLogo->setPixmap(makeLogo(QSize(149, 29)));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(8, 89, 75, 25);
    btnOK->setDefault(true);
    btnOK->setFocus();
    Label1 = label(this, "Label1", 189, 57);
    setCaption(Label1, QString::fromUtf8(makerAddressLine1));
    Label3 = label(this, "Label3", 189, 78);
    setCaption(Label3, QString::fromUtf8(makerAddressLine2));
    Label4 = label(this, "Label4", 189, 99);

    connect(btnOK, &QPushButton::clicked, this,
            [this] { StelvaneApplication::runHandler([this] { btnOKClick(btnOK); }); });
}

TAboutDialog::~TAboutDialog() = default;

void TAboutDialog::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and are skipped. Every show the program asks for reads languageCode and the
    // version block again.
    if (!event->spontaneous()) StelvaneApplication::runHandler([this] { FormShow(this); });
    QDialog::showEvent(event);
}

void TAboutDialog::FormShow(QObject*) {
    SetLanguageTexts();
    ReadVersionInfo(QCoreApplication::applicationFilePath().toStdWString());
    setCaption(lblTitle, fromWide(AboutVersionInfo.description));
    setCaption(lblVersion, fromWide(AboutVersionInfo.versionHead) + QStringLiteral(" / ") +
                               fromWide(AboutVersionInfo.versionTail));
    setCaption(lblDate, fromWide(AboutVersionInfo.buildDate));
    setCaption(lblCopyright, fromWide(AboutVersionInfo.copyright));
}

void TAboutDialog::SetLanguageTexts() {
    struct Texts {
        const char16_t* caption;
        const char16_t* version;
        const char16_t* created;
        const char16_t* country;
    };
    static constexpr Texts german{u"\u00DCber", u"Version", u"Erstellt", u"Deutschland"};
    static constexpr Texts english{u"About", u"Version", u"Created", u"Germany"};
    static constexpr Texts chinese{u"\u5173\u4E8E", u"\u7248\u672C", u"\u7F16\u8BD1\u4E8E", u"\u5FB7\u56FD"};
    // Any other code, the empty one included, gets the English texts.
    const Texts& texts = languageCode == "de"   ? german
                         : languageCode == "en" ? english
                         : languageCode == "cn" ? chinese
                                                : english;
    setWindowTitle(QString::fromUtf16(texts.caption));
    setCaption(Label2, QString::fromUtf16(texts.version));
    setCaption(Label5, QString::fromUtf16(texts.created));
    setCaption(Label4, QString::fromUtf16(texts.country));
}

void TAboutDialog::ReadVersionInfo(const std::wstring& path) {
    AboutVersionInfo.description = GetVersionString(path, L"FileDescription");
    const std::wstring version = GetVersionString(path, L"FileVersion");
    const std::size_t dot = version.rfind(L'.');
    AboutVersionInfo.versionHead = dot == std::wstring::npos ? version : version.substr(0, dot);
    AboutVersionInfo.versionTail = dot == std::wstring::npos ? version : version.substr(dot + 1);
    AboutVersionInfo.buildDate = GetVersionString(path, L"Comments");
    AboutVersionInfo.copyright = GetVersionString(path, L"LegalCopyright");
}

std::wstring TAboutDialog::GetVersionString(const std::wstring& path, const std::wstring& name) {
    std::wstring value;
    // If the size is zero, or any of the lookups fails, value stays empty and the reshaping below
    // leaves it empty.
    if (const std::uint32_t size = getFileVersionInfoSize(path)) {
        std::vector<char> block;
        std::vector<std::uint16_t> words;
        if (getFileVersionInfo(path, size, block) && verQueryTranslations(block, words) &&
            words.size() >= 2) {
            // Only the first translation is looked at.
            char key[9];
            // The first two words of the translation table become eight upper-case hex digits,
            // four per word: 0x0409 and 0x04B0 give "040904B0".
            std::snprintf(key, sizeof key, "%08X", (static_cast<unsigned>(words[0]) << 16) | words[1]);
            const std::string query =
                "\\StringFileInfo\\" + std::string(key) + "\\" + QString::fromStdWString(name).toStdString();
            if (!verQueryString(block, query, value)) value.clear();
        }
    }
    if (name == L"Comments") {
        // Keeps the text up to the first space, so "abc def" becomes "abc". With no space, find
        // returns npos and the whole string is kept.
        value = value.substr(0, value.find(L' '));
    } else if (name == L"FileVersion") {
        std::replace(value.begin(), value.end(), L',', L'.');
        value.erase(std::remove(value.begin(), value.end(), L' '), value.end());
    }
    return value;
}

void TAboutDialog::btnOKClick(QObject*) { close(); }
