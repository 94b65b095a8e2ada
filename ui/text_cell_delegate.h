#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <QStyledItemDelegate>
#include <memory>
#include <utility>

class QTextLayout;

namespace palisade::ui {

// Paints a table's plain text cells exactly as the style does, but lays each text out once: the
// style lays a cell's text out twice at every paint (to elide it, then to draw it), and a grid
// whose cells flash one after another repaints a cell every few hundredths of a second. Cells with
// anything more (an icon, a check box, focus, a font of their own, a text that does not fit, more
// than one line or another alignment than centred) are left to the style.
class TextCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~TextCellDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    // The text laid out as the style lays it out in a text area of the given width.
    const QTextLayout* laidOut(const QStyleOptionViewItem& cell, int width) const;

    // A grid of hex bytes shows at most 256 texts in a few widths of cell; files can hold any
    // text, so the cache starts afresh when it has grown this far.
    static constexpr qsizetype kMostTexts = 2048;

    mutable QFont m_font;
    mutable QHash<std::pair<int, QString>, std::shared_ptr<QTextLayout>> m_texts;
};

} // namespace palisade::ui
