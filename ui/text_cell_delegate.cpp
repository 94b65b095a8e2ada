#include "ui/text_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

namespace palisade::ui {

namespace {

// What the style keeps free at each side of a cell's text.
int textMargin(const QStyleOptionViewItem& cell) {
    const QStyle* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
}

bool plain(const QStyleOptionViewItem& cell) {
    constexpr auto kOwnLook = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    constexpr auto kMore = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                           QStyleOptionViewItem::Alternate | QStyleOptionViewItem::WrapText;
    return (cell.state & kOwnLook) == 0 && (cell.features & kMore) == 0 && !cell.text.isEmpty() &&
           cell.displayAlignment == Qt::AlignCenter && cell.direction == Qt::LeftToRight &&
           !cell.text.contains(QChar::LineSeparator);
}

} // namespace

TextCellDelegate::~TextCellDelegate() = default;

const QTextLayout* TextCellDelegate::laidOut(const QStyleOptionViewItem& cell, int width) const {
    const QFont viewFont = cell.widget != nullptr ? cell.widget->font() : QApplication::font();
    if (cell.font != viewFont) {
        // A cell of a font of its own (the page being read, in bold): rare, left to the style.
        return nullptr;
    }
    if (viewFont != m_font || m_texts.size() >= kMostTexts) {
        m_texts.clear();
        m_font = viewFont;
    }
    auto& layout = m_texts[std::pair(width, cell.text)];
    if (!layout) {
        layout = std::make_shared<QTextLayout>(cell.text, m_font);
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(Qt::LeftToRight);
        textOption.setAlignment(Qt::AlignCenter);
        layout->setTextOption(textOption);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        layout->endLayout();
        layout->setCacheEnabled(true);
    }
    return layout.get();
}

void TextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const int margin = textMargin(cell);
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    const QTextLayout* text = plain(cell) ? laidOut(cell, textRect.width()) : nullptr;
    if (text == nullptr || text->lineAt(0).naturalTextWidth() > textRect.width()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    painter->setClipRect(cell.rect);
    if (cell.backgroundBrush.style() != Qt::NoBrush) {
        painter->setBrushOrigin(cell.rect.topLeft());
        painter->fillRect(cell.rect, cell.backgroundBrush);
    }
    QPalette::ColorGroup group =
        (cell.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && (cell.state & QStyle::State_Active) == 0) {
        group = QPalette::Inactive;
    }
    painter->setPen(cell.palette.color(group, QPalette::Text));
    const QSize lineSize(textRect.width(), static_cast<int>(text->lineAt(0).height()));
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignVCenter, lineSize, textRect);
    text->draw(painter, QPointF(textRect.x(), line.top()));
    painter->restore();
}

} // namespace palisade::ui
