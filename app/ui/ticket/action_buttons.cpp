// The widget side of ButtonRenderer: creating, styling and laying out the action buttons.
#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "ui/ticket/button_renderer.h"
#include "ui/theme.h"
#include "ui/ticket/action_button.h"
#include "ui/ui_post.h"

namespace {

// The grid's spacing is twice this value, so neighbours stand 12 px apart while the outer buttons
// stay 6 px from the container's edge.
constexpr int kGridPadding = 6;  // around every button of the grid
constexpr int kStackGap = 8;

// An unreadable colour would void the whole style sheet; it keeps the default colour instead.
QString usable_color(const std::string& color) {
    const QString text = QString::fromStdString(color);
    return QColor::isValidColorName(text) ? text : QLatin1String(ButtonRenderer::DEFAULT_COLOR);
}

// With a null image the ActionButton shows its pictogram, or the bare label if that is empty too.
// render_buttons passes null, so a picture can only join later, through show_icon_when_ready.
QPushButton* make_button(QWidget* container, const values::Json& record, const QImage& image) {
    auto* button = new ActionButton(QString::fromStdString(ButtonRenderer::_label(record)),
                                    QString::fromStdString(ButtonRenderer::_icon_text(record)),
                                    image, container);
    const std::string color = ButtonRenderer::_color(record);
    const QString hover = QString::fromStdString(ButtonRenderer::_safe_hover(color));
    button->setObjectName(QStringLiteral("actionButton"));
    button->setStyleSheet(theme::bordered_button_style(usable_color(color), hover, hover,
                                                       QStringLiteral("#ffffff"), 14, true, 10));
    button->setFont(theme::font(14, true));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Leaves the button as it is unless the record's icon type is "image", compared without regard to
// case.
void ButtonRenderer::show_icon_when_ready(QPushButton* button, const values::Json& record) const {
    const std::string type = values::to_lower(values::as_text(values::field(record, "icon_type")));
    if (type != "image") return;
    // Read from the cache or downloaded on a worker: the window shows at once, the icon
    // joins its button when it is there.
    QPointer<ActionButton> target(qobject_cast<ActionButton*>(button));
    if (!target) return;
    // The detached thread can outlive this renderer, so it captures copies and no `this`, then
    // builds a ButtonRenderer of its own to load the image.
    std::thread([target, record, config = config_, timeout = timeout_s_] {
        ButtonRenderer loader(config, timeout);
        const QImage image = loader._image_for_button(record);
        if (image.isNull()) return;
        ui_post::post_to<ActionButton>(target, [image](ActionButton& b) { b.set_image(image); });
    }).detach();
}

std::vector<QPushButton*> ButtonRenderer::render_buttons(QWidget* container,
                                                         const values::Json& buttons,
                                                         ClickCallback on_click, bool vertical,
                                                         int columns, bool odd_last_right) {
    std::vector<QPushButton*> created;
    if (!container) return created;
    // Anything but an array counts as an empty list: the container still gets its layout, but no
    // button.
    const values::Json list = buttons.is_array() ? buttons : values::Json::array();
    const int count = static_cast<int>(list.size());

    QGridLayout* grid = nullptr;
    QBoxLayout* box = nullptr;
    // From two columns up the grid is used and `vertical` has no effect; otherwise `vertical`
    // chooses between a column and a row. The container must not have a layout yet, since Qt does
    // not install a second one.
    if (columns > 1) {
        grid = new QGridLayout(container);
        grid->setContentsMargins(kGridPadding, kGridPadding, kGridPadding, kGridPadding);
        grid->setSpacing(2 * kGridPadding);
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    } else {
        box = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(container))
                       : static_cast<QBoxLayout*>(new QHBoxLayout(container));
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(kStackGap);
    }

    for (int i = 0; i < count; ++i) {
        const values::Json record = list[static_cast<std::size_t>(i)];
        QPushButton* button = make_button(container, record, QImage());
        show_icon_when_ready(button, record);
        // The handler holds copies of the callback and the record, so it still works once
        // render_buttons has returned. With the container as context, Qt drops the connection when
        // the container is destroyed.
        QObject::connect(button, &QPushButton::clicked, container, [on_click, record] {
            if (on_click) on_click(record);
        });
        if (grid) {
            const auto [row, column] = _grid_cell(i, count, columns, odd_last_right);
            grid->addWidget(button, row, column);
        } else {
            // In a row, stretch 1 shares the width equally; in a column the buttons have a fixed
            // height, so there is nothing to share.
            box->addWidget(button, vertical ? 0 : 1);
        }
        created.push_back(button);
    }
    return created;
}
