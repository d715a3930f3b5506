// Lays out one operating manual from its Markdown source and writes it as an A4 PDF:
//   stelvane_manual <source.md> <output.pdf> <program version>
// "{{version}}" in the source becomes the program version. Fails when a character of the text is in
// neither of the two fonts, so that a manual never ships with empty boxes in place of letters.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cstdio>

namespace {

// Latin, Greek and Cyrillic from DejaVu; the Chinese manual's characters from WenQuanYi, which Qt takes
// for every character that the first family lacks.
const QStringList fontFamilies{QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")};

int fail(const QString& text) {
    std::fprintf(stderr, "stelvane_manual: %s\n", qPrintable(text));
    return 1;
}

QString firstMissingCharacter(const QString& text) {
    QList<QFontMetricsF> fonts;
    for (const QString& family : fontFamilies) fonts.append(QFontMetricsF(QFont(family)));
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || c == 0x2028 || c == 0x2029) continue;  // line and paragraph breaks
        bool found = false;
        for (const QFontMetricsF& font : fonts) found = found || font.inFontUcs4(c);
        if (!found) return QString::fromUcs4(&c, 1);
    }
    return {};
}

// Headings with room above them, tables with single thin rules: Qt's defaults for both are cramped.
void style(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.nonBreakableLines()) {
            // Code blocks: a command line of 80 characters fits the page's width.
            QTextCursor code(block);
            code.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat smaller;
            smaller.setFontPointSize(9);
            code.mergeCharFormat(smaller);
        }
        const int level = format.headingLevel();
        if (level == 0) continue;
        format.setTopMargin(level == 1 ? 0 : 18 - 3 * level);
        format.setBottomMargin(6);
        QTextCursor(block).setBlockFormat(format);
    }
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorder(1);
        format.setBorderBrush(QColor(0x80, 0x80, 0x80));
        format.setCellSpacing(0);
        format.setCellPadding(3);
        format.setHeaderRowCount(1);  // repeated at the top of each page the table runs onto
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setTopMargin(4);
        format.setBottomMargin(8);
        table->setFormat(format);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A build step: no display, and none of the user's platform settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform wants a runtime folder, which a build under sudo or in CI often lacks.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return fail(QStringLiteral("usage: stelvane_manual <source.md> <output.pdf> <version>"));
    const QString sourcePath = args.at(1);
    const QString outputPath = args.at(2);

    const QStringList families = QFontDatabase::families();
    for (const QString& family : fontFamilies) {
        if (!families.contains(family))
            return fail(
                QStringLiteral("font \"%1\" is not installed (scripts/setup-deps installs it)").arg(family));
    }

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(sourcePath + QStringLiteral(": ") + source.errorString());
    QString markdown = QString::fromUtf8(source.readAll());
    markdown.replace(QStringLiteral("{{version}}"), args.at(3));

    QTextDocument document;
    QFont font;
    font.setFamilies(fontFamilies);
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    style(document);

    const QString missing = firstMissingCharacter(document.toPlainText());
    if (!missing.isEmpty())
        return fail(sourcePath + QStringLiteral(": no installed font has the character \"%1\" (U+%2)")
                                     .arg(missing)
                                     .arg(missing.toUcs4().value(0), 4, 16, QLatin1Char('0')));

    if (!QDir().mkpath(QFileInfo(outputPath).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of ") + outputPath);
    // Written aside and renamed at the end, so that a failed run leaves no half manual behind.
    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly))
        return fail(outputPath + QStringLiteral(": ") + output.errorString());
    {
        QPdfWriter pdf(&output);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        pdf.setResolution(300);
        pdf.setTitle(document.firstBlock().text());  // the manual's heading
        pdf.setCreator(QStringLiteral("Stelvane ") + args.at(3));
        // Without a page size of its own the document is paginated to the page with 2 cm margins and
        // numbered at the foot of each page.
        document.print(&pdf);
    }
    if (!output.commit()) return fail(outputPath + QStringLiteral(": ") + output.errorString());
    return 0;
}
