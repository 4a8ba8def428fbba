#include "ui/widgets/distributor_picker_combo.h"

#include <QAbstractItemView>
#include <QScreen>
#include <algorithm>

#include "ui/theme.h"

namespace {

constexpr int PICKER_FALLBACK_W = 440;
constexpr int LIST_ITEM_CHROME = 2 * 8 + 2 + 8;  // item padding, list border, spare

}  // namespace

DistributorPickerCombo::DistributorPickerCombo(QWidget* parent) : DistributorComboBox(parent) {
    // Names are shown whole: the list grows wider than the box for a long one.
    view()->setTextElideMode(Qt::ElideNone);
    QPalette pal = view()->palette();
    pal.setColor(QPalette::Highlight, QColor(QLatin1String(theme::PICKER_HIGHLIGHT)));
    pal.setColor(QPalette::HighlightedText, QColor(QLatin1String(theme::TEXT_MAIN)));
    view()->setPalette(pal);
    view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void DistributorPickerCombo::sync_distributor_dropdown_width() {
    if (count() == 0) return;
    const int box = width() < 80 ? PICKER_FALLBACK_W : width();
    // Wide enough for the longest name with its logo, never narrower than the box.
    const QFontMetrics fm(font());  // the list uses the box's font
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        const int logo = itemIcon(i).isNull() ? 0 : iconSize().width() + 8;
        widest = std::max(widest, fm.horizontalAdvance(itemText(i)) + logo);
    }
    const int scroll_bar =
        count() > maxVisibleItems() ? view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    int w = std::max(box, widest + LIST_ITEM_CHROME + scroll_bar);
    if (const QScreen* s = screen()) w = std::min(w, s->availableGeometry().width());
    view()->setFixedWidth(w);
    if (QWidget* popup = view()->window(); popup && popup != window()) popup->setFixedWidth(w);
}

void DistributorPickerCombo::showPopup() {
    if (!isEnabled() || count() == 0) return;
    sync_distributor_dropdown_width();
    QComboBox::showPopup();
    // Hang the list under the box, whatever the style's own placement.
    if (QWidget* popup = view()->window(); popup && popup != window()) {
        popup->move(mapToGlobal(QPoint(0, height())));
    }
}
