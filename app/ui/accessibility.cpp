/*
 * Adds keyboard and screen-reader behaviour to the whole application through two global hooks: an
 * event filter on the application object, and a factory that Qt asks for accessible interfaces.
 * One call installs both. Announcements need neither hook: they send their events straight to Qt's
 * accessibility layer.
 */
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "ui/widgets/click_label.h"

namespace accessibility {

namespace {

// Enter on a focused push button clicks it. A button of a dialog already does so (autoDefault),
// and is left to itself.
class EnterClicksButtons : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Keypad Enter carries KeypadModifier, so that flag is ignored; Ctrl+Enter or Shift+Enter
        // goes on to the widget untouched.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || button->autoDefault() || !button->isEnabled() || !button->hasFocus())
            return false;
        button->animateClick();
        // Consumes the key, so that the button does not pass it on to its parents.
        return true;
    }
};

// A clickable label is a link for assistive technology: its name is its text and "press" runs
// it, as a click or Enter does.
class ClickLabelAccessible : public QAccessibleWidget {
  public:
    explicit ClickLabelAccessible(ClickLabel* label) : QAccessibleWidget(label, QAccessible::Link) {
        addControllingSignal(QStringLiteral("linkActivated(QString)"));
    }
    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // An accessible name set on the widget wins; the label's text stands in only when there is
        // none.
        if (t == QAccessible::Name && own.isEmpty())
            return static_cast<ClickLabel*>(widget())->text();
        return own;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<ClickLabel*>(widget())->activate(Qt::NoModifier);
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* click_label_factory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("ClickLabel"))
        if (auto* label = qobject_cast<ClickLabel*>(object)) return new ClickLabelAccessible(label);
    // Null lets Qt go on to its other factories, so other widgets keep their usual interfaces.
    return nullptr;
}

}  // namespace

void enable_keyboard_access() {
    static bool installed = false;
    // Without an application object the flag stays false, so a later call can still install the
    // hooks.
    if (installed || !qApp) return;
    installed = true;
    // The application object owns the filter and deletes it.
    qApp->installEventFilter(new EnterClicksButtons(qApp));
    QAccessible::installFactory(click_label_factory);
}

void announce(QWidget* widget, const QString& text) {
    if (!widget || text.isEmpty()) return;
    QAccessibleEvent changed(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace accessibility

#include "accessibility.moc"
