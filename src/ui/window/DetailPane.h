// The detail pane: the selected row's details lines in their colours, read-only; copying puts
// the selection on the clipboard as plain text and as RTF.
#pragma once

#include <QTextEdit>

#include <string>
#include <vector>

#include "decoder/MsgRow.h"

namespace lt {

class DetailPane : public QTextEdit {
    Q_OBJECT
public:
    explicit DetailPane(QWidget* parent = nullptr);

    // The lines coloured by what each one is; the caret at the start, nothing selected.
    void ShowDetails(const std::vector<std::string>& lines, RowKind kind);
    // Plain text, no colours.
    void ShowPlain(const QString& text);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    RowKind shownKind = RowKind::Normal;
};

}  // namespace lt
