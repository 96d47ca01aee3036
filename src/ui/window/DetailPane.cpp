#include "ui/window/DetailPane.h"

#include <QFontDatabase>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include "ui/RtfDetail.h"

namespace lt {

DetailPane::DetailPane(QWidget* parent) : QTextEdit(parent) {
    setObjectName("MemoDetail");
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    // Sentences wrap at the pane's width; dumps and columns keep their lines and scroll sideways.
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font;
    font.setFamilies({"Consolas", QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), "DejaVu Sans Mono",
                      "monospace"});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    setFont(font);
    document()->setDefaultFont(font);
}

void DetailPane::ShowPlain(const QString& text) {
    shownKind = RowKind::Normal;
    // Plain text takes the format of the caret, which the details left on their last run: start
    // from a document without formats.
    clear();
    document()->clear();
    setCurrentCharFormat(QTextCharFormat());
    QTextCursor cursor(document());
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.insertText(text, QTextCharFormat());
    setTextCursor(QTextCursor(document()));
}

void DetailPane::ShowDetails(const std::vector<std::string>& lines, RowKind kind) {
    shownKind = kind;
    setUpdatesEnabled(false);
    clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    const QColor text = palette().color(QPalette::Text);
    bool first = true;
    for (const std::string& line : lines) {
        QTextBlockFormat block;
        block.setNonBreakableLines(!DetailLineWraps(line));
        if (!first) cursor.insertBlock(block);
        else cursor.setBlockFormat(block);
        first = false;
        for (const DetailRun& run : DetailRuns(line, kind)) {
            QTextCharFormat format;
            if (run.colour == ColourDefault) {
                format.setForeground(text);
            } else {
                const Rgb rgb = DetailPalette[static_cast<std::size_t>(run.colour)];
                format.setForeground(QColor(rgb.r, rgb.g, rgb.b));
            }
            format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
            // The nested lines of a sequence entry come after CR LF pairs: each on a line of its own.
            QString piece = QString::fromUtf16(run.text.data(), static_cast<qsizetype>(run.text.size()));
            piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            piece.replace(QChar('\r'), QChar('\n'));
            cursor.insertText(piece, format);
        }
    }
    cursor.endEditBlock();
    QTextCursor start(document());
    setTextCursor(start);
    setUpdatesEnabled(true);
    ensureCursorVisible();
}

QMimeData* DetailPane::createMimeDataFromSelection() const {
    auto* mime = new QMimeData;
    const QString plain = textCursor().selection().toPlainText();
    mime->setText(plain);
    std::vector<std::string> lines;
    for (const QString& line : plain.split(QChar('\n'))) lines.push_back(line.toStdString());
    const QByteArray rtf = QByteArray::fromStdString(RtfDetailDocument(lines, shownKind));
    mime->setData(QStringLiteral("text/rtf"), rtf);
    mime->setData(QStringLiteral("application/rtf"), rtf);
    return mime;
}

}  // namespace lt
