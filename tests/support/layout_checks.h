#pragma once
// Geometry checks of a window as the user sees it: no two visible controls overlap, nothing is
// clipped outside a scrolling part, and no text is cut without "…".
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <string>
#include <vector>

#include "ui/ticket/action_button.h"

namespace test {

inline QRect in_window(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The area of `w` that can be seen: its rectangle clipped by every ancestor up to `window`.
inline QRect visible_part(const QWidget* w, const QWidget* window) {
    QRect part = in_window(w, window);
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        part &= in_window(p, window);
    return part & window->rect();
}

// Inside a scroll area that scrolls now (a window's scroll area that holds its whole page is
// not counted).
inline bool inside_scroll_area(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto* area = qobject_cast<const QScrollArea*>(p);
            area && (area->verticalScrollBar()->maximum() > 0 ||
                     area->horizontalScrollBar()->maximum() > 0))
            return true;
    return false;
}

// What the user reads or clicks: labels, buttons, entries. Parts of an entry are not counted.
inline std::vector<QWidget*> leaves(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->isWindow()) continue;
        const bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                          qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
        if (!leaf) continue;
        if (qobject_cast<QPlainTextEdit*>(w->parentWidget()) ||
            qobject_cast<QAbstractItemView*>(w->parentWidget()))
            continue;
        out.push_back(w);
    }
    return out;
}

inline QString describe(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    return QStringLiteral("%1 '%2'").arg(QLatin1String(w->metaObject()->className()),
                                         text.left(30));
}

inline std::string geometry_of(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// No two visible leaves overlap; outside the scrolling part nothing is clipped at all.
inline void expect_no_overlap(QWidget* window, const std::string& where) {
    const std::vector<QWidget*> items = leaves(window);
    for (QWidget* w : items) {
        const QRect full = in_window(w, window);
        if (!inside_scroll_area(w, window)) {
            EXPECT_EQ(visible_part(w, window), full)
                << where << ": " << describe(w).toStdString() << " clipped, " << geometry_of(full);
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const QRect a = visible_part(items[i], window);
            const QRect b = visible_part(items[j], window);
            if (a.isEmpty() || b.isEmpty()) continue;
            EXPECT_FALSE(a.intersects(b))
                << where << ": " << describe(items[i]).toStdString() << " " << geometry_of(a)
                << " overlaps " << describe(items[j]).toStdString() << " " << geometry_of(b);
        }
    }
}

// Every visible label shows all of its text: wrapped labels are tall enough, single-line ones
// wide enough (a cut line must end with "…").
inline void expect_texts_whole(QWidget* window, const std::string& where) {
    for (QWidget* w : leaves(window)) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            const QFontMetrics fm(label->font());
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << where << ": " << describe(label).toStdString() << " cut at the bottom";
                continue;
            }
            const bool rich =
                label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (rich) {  // measured as laid out by the label itself
                EXPECT_LE(label->sizeHint().width(), label->width() + 1)
                    << where << ": " << describe(label).toStdString() << " cut at the side";
                EXPECT_LE(label->sizeHint().height(), label->height() + 1) << where;
                continue;
            }
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                if (line.endsWith(QStringLiteral("…"))) continue;
                EXPECT_LE(fm.horizontalAdvance(line), room.width())
                    << where << ": " << describe(label).toStdString() << " cut at the side";
            }
            EXPECT_LE(fm.height() * lines.size(), room.height() + 1)
                << where << ": " << describe(label).toStdString() << " cut at the bottom";
        } else if (auto* action = qobject_cast<ActionButton*>(w)) {
            const QFontMetrics fm(action->font());
            EXPECT_LE(fm.horizontalAdvance(action->text()), action->label_room())
                << where << ": " << describe(action).toStdString();
            if (action->elided()) {
                EXPECT_TRUE(action->text().endsWith(QStringLiteral("…"))) << where;
                EXPECT_EQ(action->toolTip(), action->full_label()) << where;
            } else {
                EXPECT_EQ(action->text(), action->full_label()) << where;
            }
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QFontMetrics fm(button->font());
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            EXPECT_LE(fm.horizontalAdvance(button->text()) + icon, button->width() - 4)
                << where << ": " << describe(button).toStdString() << " cut";
            EXPECT_GE(button->height(), fm.height()) << where;
        }
    }
}

// Scrolls every scroll area around `w`, innermost first, so that `w` is in view.
inline void scroll_to(QWidget* w, QWidget* window) {
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(p);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(w)) continue;
        // The whole rectangle (ensureWidgetVisible would show only an entry's cursor).
        const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
        area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
    }
}

// Every scroll area of `window` back at its top left.
inline void scroll_home(QWidget* window) {
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(0);
        area->horizontalScrollBar()->setValue(0);
    }
}

// Each of `items` can be brought whole into view, directly or through the scroll areas around
// it: what a user must reach to read it or press it.
template <typename Settle>
void expect_reachable(QWidget* window, const std::vector<QWidget*>& items, const std::string& where,
                      Settle settle) {
    for (QWidget* w : items) {
        scroll_to(w, window);
        settle();
        EXPECT_EQ(geometry_of(visible_part(w, window)), geometry_of(in_window(w, window)))
            << where << ": " << describe(w).toStdString() << " cannot be brought into view in a "
            << "window of " << geometry_of(window->rect());
    }
    scroll_home(window);
    settle();
}

}  // namespace test
