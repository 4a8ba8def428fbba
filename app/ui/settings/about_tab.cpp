/*
 * Lays out the about page once, in the constructor, and fills in its changing parts each time
 * on_selected runs: the policies, the distributor's text and logo, and 50 ms later the intro. The
 * logo is read or downloaded on a worker thread through run_then and comes back to
 * set_distributor_logo on the GUI thread. last_about_logo_url_ remembers which source was asked
 * for last, so that a logo already on show is not loaded again. The intro and the static product
 * mark share one slot, and show_brand_block switches between them.
 */
#include "ui/settings/about_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "capture/lanczos.h"
#include "core/cache_path.h"
#include "core/config_manager.h"
#include "core/qt_text.h"
#include "core/records.h"
#include "platform/paths.h"
#include "service/branding_cache.h"
#include "service/image_fetch.h"
#include "ui/resources.h"
#include "ui/run_then.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/settings/policy_list.h"
#include "ui/theme.h"
#include "ui/widgets/rule.h"

namespace {

constexpr int LOGO_MAX_W = 280, LOGO_MAX_H = 100;
constexpr int INTRO_DELAY_MS = 50;
// How much narrower than the tab the wrapped texts are.
constexpr int TEXT_INSET = 40;
// Copied into a load's work when it starts, so a change counts for later loads only.
std::atomic<double> g_logo_timeout_s{12.0};
std::atomic<int> g_logo_loads{0};

bool is_existing_file(const std::string& utf8_path) {
    if (utf8_path.empty()) return false;
    std::error_code ec;
    // With an error_code, a path that cannot be examined counts as missing instead of throwing.
    return std::filesystem::is_regular_file(platform::path_from_utf8(utf8_path), ec);
}

// Fits inside 280 x 100 keeping the proportions; never enlarges.
QImage fit_logo(const QImage& image) {
    // A 560 x 150 logo gives min(1, 0.5, 0.67) = 0.5 and becomes 280 x 75.
    const double scale =
        std::min({1.0, double(LOGO_MAX_W) / image.width(), double(LOGO_MAX_H) / image.height()});
    if (scale >= 1.0) return image;
    // A thin image could round to nothing: 2800 x 3 at 0.1 gives a height of 0.3, which rounds to
    // 0 and is raised to 1.
    const int w = std::max(1, int(std::lround(image.width() * scale)));
    const int h = std::max(1, int(std::lround(image.height() * scale)));
    QImage resized = lanczos_resize(image, w, h);
    return resized.isNull() ? image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            : resized;
}

// Worker: the cached file first (only from the branding folder), else the URL. A null image
// when neither gives one.
QImage read_logo(const std::string& url, const std::string& local,
                 const std::filesystem::path& branding, double timeout_s) {
    QImage image;
    if (const auto file = cache_path::resolve(branding, local)) {
        image = image_fetch::decode_file(*file);
    } else if (!url.empty()) {
        image = image_fetch::fetch_image(url, timeout_s);
    }
    // fit_logo divides by both sides, so an empty image must stop here.
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    return fit_logo(image);
}

// Lets pending layout work of the whole window finish, so that widths are current.
void settle_layout(QWidget* widget) {
    if (QLayout* layout = widget->window()->layout()) layout->activate();
}

}  // namespace

void AboutTab::set_logo_timeout_for_tests(double seconds) {
    g_logo_timeout_s = seconds;
}
int AboutTab::logo_loads_started_for_tests() {
    return g_logo_loads.load();
}

AboutTab::AboutTab(std::shared_ptr<ConfigManager> config, const std::string& app_version,
                   QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("aboutTab"));
    build(app_version);
}

// Stops the intro while the widgets it was given still exist: the members go after this body, and
// the child widgets only later, in QWidget's destructor.
AboutTab::~AboutTab() {
    cancel_dev_logo_animation();
}

void AboutTab::build(const std::string& app_version) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 2, 0, 2);
    outer->setSpacing(0);
    // dovrel_intro_scene_width measures this widget, which has the tab's full width because the
    // outer layout has no side margins.
    about_wrap_ = new QWidget(this);
    about_wrap_->setObjectName(QStringLiteral("aboutWrap"));
    outer->addWidget(about_wrap_);
    auto* wrap = new QVBoxLayout(about_wrap_);
    wrap->setContentsMargins(0, 0, 0, 0);
    wrap->setSpacing(0);

    // The body scrolls when the window is shorter than it; the footer stays at the bottom.
    auto* scroll = new QScrollArea(about_wrap_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(theme::scroll_area_css());
    // No parent yet: setWidget below hands the body to the scroll area, which then owns it.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("aboutBody"));
    body->setStyleSheet(QStringLiteral("QWidget#aboutBody { background: %1; }")
                            .arg(QLatin1String(theme::BACKGROUND)));
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    wrap->addWidget(scroll, 1);

    QLabel* footer = theme::make_label(QStringLiteral("Version %1").arg(to_qstring(app_version)),
                                       10, false, QLatin1String(theme::HINT_TEXT), about_wrap_);
    footer->setObjectName(QStringLiteral("aboutFooter"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(2, 4, 2, 1);
    wrap->addWidget(footer);

    // Brand slot: the intro's canvas host, or the static product mark.
    box->addSpacing(4);
    about_anim_center_ = new QWidget(body);
    about_anim_center_->setObjectName(QStringLiteral("aboutAnimation"));
    auto* anim_row = new QHBoxLayout(about_anim_center_);
    anim_row->setContentsMargins(0, 0, 0, 0);
    // The stretch on each side keeps the host centred whatever width it takes.
    dev_logo_canvas_host_ = new QWidget(about_anim_center_);
    anim_row->addStretch(1);
    anim_row->addWidget(dev_logo_canvas_host_);
    anim_row->addStretch(1);
    box->addWidget(about_anim_center_);
    about_vlr_outer_ = build_product_mark(body);
    box->addWidget(about_vlr_outer_);

    box->addSpacing(10);
    about_dev_subtitle_label_ = theme::make_label(
        QStringLiteral("Développé par Dovrel – VLR2 facilite la création et la gestion de tickets "
                       "d’assistance pour les utilisateurs de Odoo."),
        11, false, QLatin1String(theme::TEXT_BODY), body);
    about_dev_subtitle_label_->setObjectName(QStringLiteral("aboutSubtitle"));
    about_dev_subtitle_label_->setWordWrap(true);
    about_dev_subtitle_label_->setAlignment(Qt::AlignCenter);
    // Both texts wrap 40 px short of the tab's width: the sentence centred, the distributor's
    // text from the left edge.
    auto* subtitle_row = new QHBoxLayout;
    subtitle_row->setContentsMargins(TEXT_INSET / 2, 0, TEXT_INSET / 2, 0);
    subtitle_row->addWidget(about_dev_subtitle_label_);
    box->addLayout(subtitle_row);

    box->addSpacing(16);
    auto* rule_row = new QHBoxLayout;
    rule_row->setContentsMargins(4, 0, 4, 0);
    rule_row->addWidget(make_rule(theme::CARD_BORDER, body));
    box->addLayout(rule_row);
    box->addSpacing(12);

    QLabel* heading = theme::make_label(QStringLiteral("Votre distributeur :"), 12, true,
                                        QLatin1String(theme::BRAND_BLUE), body);
    heading->setAlignment(Qt::AlignCenter);
    box->addWidget(heading);

    box->addSpacing(10);
    distributor_logo_frame_ = new QWidget(body);
    distributor_logo_frame_->setObjectName(QStringLiteral("distributorLogoFrame"));
    auto* logo_row = new QHBoxLayout(distributor_logo_frame_);
    logo_row->setContentsMargins(0, 0, 0, 0);
    box->addWidget(distributor_logo_frame_, 0, Qt::AlignHCenter);
    box->addSpacing(6);

    // The distributor's text is outside input: plain text.
    distributor_text_label_ =
        theme::make_label(QString(), 11, false, QLatin1String(theme::NEUTRAL_HOVER), body);
    distributor_text_label_->setObjectName(QStringLiteral("distributorText"));
    distributor_text_label_->setWordWrap(true);
    distributor_text_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* text_row = new QHBoxLayout;
    // 4 on the left and 40 - 4 = 36 on the right: the same 40 in all as the sentence above, which
    // has 20 on each side.
    text_row->setContentsMargins(4, 0, TEXT_INSET - 4, 0);
    text_row->addWidget(distributor_text_label_);
    box->addLayout(text_row);
    box->addSpacing(4);
    policy_list_ = new PolicyList(body);
    auto* policy_row = new QHBoxLayout;
    policy_row->setContentsMargins(4, 8, 4, 0);
    policy_row->addWidget(policy_list_);
    box->addLayout(policy_row);
    show_policies();
    box->addStretch(1);
    // Called once the body has its layout: Qt asks for that order, as a layout added after
    // setWidget can leave the body invisible.
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);

    about_anim_center_->hide();
    about_vlr_outer_->hide();
    // The player is made only if the logo's path resolves now. Otherwise dovrel_intro_ stays null,
    // start_dev_logo_animation returns at once and the product mark keeps the slot for the tab's
    // life.
    if (resolve_dovrel_logo_path()) {
        about_anim_center_->show();
        dovrel_intro_ = std::make_unique<DovrelLogoIntroPlayer>(
            dev_logo_canvas_host_, this, [this] { return dovrel_intro_scene_width(); });
        connect(dovrel_intro_.get(), &DovrelLogoIntroPlayer::finished, this,
                [this] { on_dovrel_intro_complete(); });
    } else {
        about_vlr_outer_->show();
    }
    last_about_logo_url_.clear();
}

// The product mark: the application icon (left out when unreadable), a gap, the word mark.
QWidget* AboutTab::build_product_mark(QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("aboutProductMark"));
    auto* mark = new QHBoxLayout(block);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(0);
    mark->addStretch(1);
    QImage icon(app_icon_path());
    if (!icon.isNull()) {
        // Whatever pixel format the file gives, the resize gets 32-bit pixels with an alpha
        // channel.
        QImage scaled = lanczos_resize(icon.convertToFormat(QImage::Format_ARGB32),
                                       VLR_BRAND_ICON_PX, VLR_BRAND_ICON_PX);
        if (!scaled.isNull()) {
            about_images_.push_back(scaled);
            auto* icon_label = new QLabel(block);
            icon_label->setObjectName(QStringLiteral("aboutProductIcon"));
            icon_label->setPixmap(QPixmap::fromImage(scaled));
            icon_label->setStyleSheet(QStringLiteral("background: transparent;"));
            mark->addWidget(icon_label, 0, Qt::AlignVCenter);
            mark->addSpacing(VLR_BRAND_ICON_TEXT_GAP);
        }
    }
    auto* word = new QLabel(block);
    word->setObjectName(QStringLiteral("aboutWordmark"));  // built here, not outside text
    word->setTextFormat(Qt::RichText);
    word->setFont(theme::font(VLR_BRAND_FONT_PX, true));
    word->setStyleSheet(QStringLiteral("background: transparent;"));
    word->setText(QStringLiteral("<span style=\"color:%1\">Velorin</span>"
                                 "<span style=\"color:%2\">2</span>")
                      .arg(QLatin1String(theme::BRAND_BLUE), QLatin1String(theme::ACCENT)));
    mark->addWidget(word, 0, Qt::AlignVCenter);
    mark->addStretch(1);
    return block;
}

void AboutTab::on_selected() {
    show_policies();
    load_about_distributor_logo();
    // With `this` as the context, the call is dropped if the tab is destroyed within the delay.
    // Selecting the tab again meanwhile queues a second start, which cancels the first run before
    // its own.
    QTimer::singleShot(INTRO_DELAY_MS, this, [this] { start_dev_logo_animation(); });
}

// The width is current only once the layout has run, which is why start_dev_logo_animation settles
// it before start().
int AboutTab::dovrel_intro_scene_width() const {
    return intro_scene_width_for_window_width(about_wrap_->width());
}

// about_anim_center_ is left as it is, so the intro's widget keeps the slot after the end.
void AboutTab::on_dovrel_intro_complete() {
    about_vlr_outer_->hide();
}

void AboutTab::show_brand_block(bool animation) {
    about_vlr_outer_->setVisible(!animation);
    about_anim_center_->setVisible(animation);
}

void AboutTab::start_dev_logo_animation() {
    if (!dovrel_intro_) return;
    dovrel_intro_->cancel();
    if (!resolve_dovrel_logo_path()) return;
    // Shown before the layout is settled, because a layout gives no room to a hidden widget.
    show_brand_block(true);
    settle_layout(this);
    // If the intro cannot start, the product mark takes the slot back on a later pass of the event
    // loop, not inside this call.
    if (!dovrel_intro_->start()) {
        QPointer<AboutTab> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->show_brand_block(false);
        });
    }
}

void AboutTab::cancel_dev_logo_animation() {
    if (dovrel_intro_) dovrel_intro_->cancel();
}

void AboutTab::load_about_distributor_logo() {
    const records::AboutDistributor about = records::stored_about_distributor(*config_);
    const std::string& text = about.text;
    const std::string& url = about.logo_url;
    // A recorded path outside the branding folder (a share, another user's file) is not ours:
    // it is never looked at, not even to see whether it exists.
    const std::filesystem::path branding = config_->config_dir() / BRANDING_FOLDER;
    std::string local = about.logo_local_path;
    // Cleared here, a refused path stays out of the key, the existence test and the worker alike.
    if (!cache_path::lexically_inside(branding, local)) local.clear();
    // Set before the early returns below, so a new text shows even when the logo has not changed.
    distributor_text_label_->setText(to_qstring(text));

    const QString key = to_qstring(url + "|" + local);
    // The disk is looked at here only when there is no URL; with one, the worker finds out what
    // can be read.
    if (url.empty() && !is_existing_file(local)) {
        set_distributor_logo(QImage());
        last_about_logo_url_.clear();
        return;
    }
    // The key alone is not enough: after a load that gave no image there is no label, so the next
    // selection tries the same source again.
    if (key == last_about_logo_url_ && distributor_logo_label_) return;
    last_about_logo_url_ = key;
    // The old logo goes at once, so a failed load leaves an empty frame and not the previous logo.
    set_distributor_logo(QImage());
    ++g_logo_loads;
    // The work takes copies of the strings, the folder and the time limit and nothing of the tab,
    // which may be destroyed while it runs.
    gui_thread::run_then(
        "AboutLogo", this,
        [url, local, branding, timeout = g_logo_timeout_s.load()] {
            return read_logo(url, local, branding, timeout);
        },
        [](AboutTab& tab, const QImage& logo) {
            if (!logo.isNull()) tab.set_distributor_logo(logo);
        });
}

// Replaces the logo frame's content: one image label, or nothing for a null image.
void AboutTab::set_distributor_logo(const QImage& image) {
    // deleteLater() acts only when control is back in the event loop; without hide() the old and
    // new labels could show side by side until then. The pointer is cleared now, so
    // distributor_logo_label() does not return a label about to go.
    if (distributor_logo_label_) {
        distributor_logo_label_->hide();
        distributor_logo_label_->deleteLater();
        distributor_logo_label_ = nullptr;
    }
    if (image.isNull()) return;
    about_images_.push_back(image);
    distributor_logo_label_ = new QLabel(distributor_logo_frame_);
    distributor_logo_label_->setObjectName(QStringLiteral("distributorLogo"));
    distributor_logo_label_->setStyleSheet(QStringLiteral("background: transparent;"));
    distributor_logo_label_->setPixmap(QPixmap::fromImage(image));
    distributor_logo_frame_->layout()->addWidget(distributor_logo_label_);
}

// Reads the policies from config_ at each call, so a change appears at the next selection of the
// tab.
void AboutTab::show_policies() {
    policy_list_->show_entries(config_->policies().in_force());
}
