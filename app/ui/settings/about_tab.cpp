// The settings window's "À propos" tab: the maker's logo intro (or the static product mark), the
// sentence about the product, the distributor's logo and text, and the version footer.
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/config_manager.h"
#include "service/http.h"
#include "capture/lanczos.h"
#include "platform/paths.h"
#include "platform/thread_name.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/settings/settings_window.h"
#include "service/image_fetch.h"
#include "ui/theme.h"
#include "ui/ui_post.h"
#include "ui/resources.h"
#include "core/json_fields.h"

namespace {

constexpr int LOGO_MAX_W = 280, LOGO_MAX_H = 100;
std::atomic<double> g_logo_timeout_s{12.0};
std::atomic<int> g_logo_loads{0};

QLabel* about_label(const QString& text, int px, bool bold, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(px, bold));
    label->setStyleSheet(theme::label_css(QLatin1String(colour)));
    return label;
}

bool is_existing_file(const std::string& utf8_path) {
    if (utf8_path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::path_from_utf8(utf8_path), ec);
}

// Fits inside 280 x 100 keeping the proportions; never enlarges.
QImage fit_logo(const QImage& image) {
    const double scale =
        std::min({1.0, double(LOGO_MAX_W) / image.width(), double(LOGO_MAX_H) / image.height()});
    if (scale >= 1.0) return image;
    const int w = std::max(1, int(std::lround(image.width() * scale)));
    const int h = std::max(1, int(std::lround(image.height() * scale)));
    QImage resized = lanczos_resize(image, w, h);
    return resized.isNull() ? image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            : resized;
}

// Worker: the cached file first, else the URL. A null image when neither gives one.
QImage read_logo(const std::string& url, const std::string& local, double timeout_s) {
    QImage image;
    if (is_existing_file(local)) {
        image.load(QString::fromStdString(local));
    } else if (!url.empty()) {
        image = image_fetch::fetch_image(url, timeout_s);
    }
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    return fit_logo(image);
}

// Sets the text width of a word-wrapped label: the label is laid out full width, so the wrap
// length becomes inner margins (split for centred text, on the right for left-aligned text).
void set_wraplength(QLabel* label, int wraplength, bool centred) {
    label->setProperty("wraplength", wraplength);
    const int extra = std::max(0, label->width() - wraplength);
    if (centred)
        label->setContentsMargins(extra / 2, 0, extra - extra / 2, 0);
    else
        label->setContentsMargins(0, 0, extra, 0);
}

}  // namespace

void SettingsWindow::_set_logo_timeout_for_tests(double seconds) {
    g_logo_timeout_s = seconds;
}
int SettingsWindow::_logo_loads_started_for_tests() {
    return g_logo_loads.load();
}

void SettingsWindow::_build_about(QWidget* parent) {
    auto* outer = new QVBoxLayout(parent);
    outer->setContentsMargins(0, 2, 0, 2);
    outer->setSpacing(0);
    _about_wrap = new QWidget(parent);
    outer->addWidget(_about_wrap);
    auto* wrap = new QVBoxLayout(_about_wrap);
    wrap->setContentsMargins(0, 0, 0, 0);
    wrap->setSpacing(0);

    // The body scrolls when the window is shorter than it; the footer stays at the bottom.
    auto* scroll = new QScrollArea(_about_wrap);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(_scroll_area_css());
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("AboutBody"));
    body->setStyleSheet(QStringLiteral("QWidget#AboutBody { background: %1; }")
                            .arg(QLatin1String(theme::BACKGROUND)));
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    wrap->addWidget(scroll, 1);

    auto* footer =
        about_label(QStringLiteral("Version %1").arg(QString::fromStdString(_app_version)), 10,
                    false, theme::HINT, _about_wrap);
    footer->setObjectName(QStringLiteral("AboutFooter"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setContentsMargins(2, 4, 2, 1);
    wrap->addWidget(footer);

    // Brand slot: the intro's canvas host, or the static product mark.
    box->addSpacing(4);
    _about_anim_center = new QWidget(body);
    auto* anim_row = new QHBoxLayout(_about_anim_center);
    anim_row->setContentsMargins(0, 0, 0, 0);
    _dev_logo_canvas_host = new QWidget(_about_anim_center);
    anim_row->addStretch(1);
    anim_row->addWidget(_dev_logo_canvas_host);
    anim_row->addStretch(1);
    box->addWidget(_about_anim_center);

    _about_vlr_outer = new QWidget(body);
    auto* mark = new QHBoxLayout(_about_vlr_outer);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(0);
    mark->addStretch(1);
    QImage icon(app_icon_path());
    if (!icon.isNull()) {
        QImage scaled = lanczos_resize(icon.convertToFormat(QImage::Format_ARGB32),
                                       VLR_BRAND_ICON_PX, VLR_BRAND_ICON_PX);
        if (!scaled.isNull()) {
            _about_images.push_back(scaled);
            auto* icon_lbl = new QLabel(_about_vlr_outer);
            icon_lbl->setObjectName(QStringLiteral("AboutProductIcon"));
            icon_lbl->setPixmap(QPixmap::fromImage(scaled));
            icon_lbl->setStyleSheet(QStringLiteral("background: transparent;"));
            mark->addWidget(icon_lbl, 0, Qt::AlignVCenter);
            mark->addSpacing(VLR_BRAND_ICON_TEXT_GAP);
        }
    }
    auto* word = new QLabel(_about_vlr_outer);
    word->setTextFormat(Qt::RichText);
    word->setFont(theme::font(VLR_BRAND_FONT_PX, true));
    word->setStyleSheet(QStringLiteral("background: transparent;"));
    word->setText(QStringLiteral("<span style=\"color:%1\">Velorin</span>"
                                 "<span style=\"color:%2\">2</span>")
                      .arg(QLatin1String(theme::BRAND_BLUE), QLatin1String(theme::ACCENT)));
    mark->addWidget(word, 0, Qt::AlignVCenter);
    mark->addStretch(1);
    box->addWidget(_about_vlr_outer);

    box->addSpacing(10);
    _about_dev_subtitle_lbl = about_label(
        QStringLiteral("Développé par Dovrel – VLR2 facilite la création et la gestion de tickets "
                       "d’assistance pour les utilisateurs de Odoo."),
        11, false, theme::TEXT_BODY, body);
    _about_dev_subtitle_lbl->setWordWrap(true);
    _about_dev_subtitle_lbl->setAlignment(Qt::AlignCenter);
    _about_dev_subtitle_lbl->setProperty("wraplength", 440);
    auto* subtitle_row = new QHBoxLayout;
    subtitle_row->setContentsMargins(8, 0, 8, 0);
    subtitle_row->addWidget(_about_dev_subtitle_lbl);
    box->addLayout(subtitle_row);

    box->addSpacing(16);
    auto* rule = new QFrame(body);
    rule->setFixedHeight(1);
    rule->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(QLatin1String(theme::CARD_BORDER)));
    auto* rule_row = new QHBoxLayout;
    rule_row->setContentsMargins(4, 0, 4, 0);
    rule_row->addWidget(rule);
    box->addLayout(rule_row);
    box->addSpacing(12);

    QLabel* heading =
        about_label(QStringLiteral("Votre distributeur :"), 12, true, theme::BRAND_BLUE, body);
    heading->setAlignment(Qt::AlignCenter);
    box->addWidget(heading);

    box->addSpacing(10);
    _dist_logo_frame = new QWidget(body);
    auto* logo_row = new QHBoxLayout(_dist_logo_frame);
    logo_row->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_dist_logo_frame, 0, Qt::AlignHCenter);
    box->addSpacing(6);

    _dist_text_lbl = about_label(QString(), 11, false, theme::NEUTRAL_HOVER, body);
    _dist_text_lbl->setWordWrap(true);
    _dist_text_lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _dist_text_lbl->setProperty("wraplength", 400);
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(4, 0, 4, 0);
    text_row->addWidget(_dist_text_lbl);
    box->addLayout(text_row);
    box->addSpacing(4);
    box->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);

    _about_anim_center->hide();
    _about_vlr_outer->hide();
    if (resolve_dovrel_logo_path()) {
        _about_anim_center->show();
        _dovrel_intro = std::make_unique<DovrelLogoIntroPlayer>(
            _dev_logo_canvas_host, this, [this] { _on_dovrel_intro_complete(); },
            [this] { return _dovrel_intro_scene_width(); });
    } else {
        _about_vlr_outer->show();
    }
    _last_about_logo_url.clear();
}

int SettingsWindow::_dovrel_intro_scene_width() const {
    if (!_about_wrap) return 280;
    return intro_scene_width_for_window_width(_about_wrap->width());
}

void SettingsWindow::_on_dovrel_intro_complete() {
    if (_about_vlr_outer) _about_vlr_outer->hide();
}

void SettingsWindow::_show_brand_block(bool animation) {
    _about_vlr_outer->setVisible(!animation);
    _about_anim_center->setVisible(animation);
}

void SettingsWindow::_start_dev_logo_animation() {
    if (!_dovrel_intro) return;
    _dovrel_intro->cancel();
    if (!resolve_dovrel_logo_path()) return;
    _show_brand_block(true);
    if (layout()) layout()->activate();
    if (!_dovrel_intro->start()) {
        QPointer<SettingsWindow> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->_show_brand_block(false);
        });
    }
}

void SettingsWindow::_cancel_dev_logo_animation() {
    if (_dovrel_intro) _dovrel_intro->cancel();
}

void SettingsWindow::_load_about_distributor_logo() {
    values::Json about = _config->get("about_distributor");
    if (!about.is_object()) about = values::Json::object();
    const std::string text = values::trim(values::as_text(values::field(about, "text")));
    const std::string url = values::trim(values::as_text(values::field(about, "logo_url")));
    const std::string local =
        values::trim(values::as_text(values::field(about, "logo_local_path")));
    _dist_text_lbl->setText(QString::fromStdString(text));

    const QString key = QString::fromStdString(url + "|" + local);
    if (url.empty() && !is_existing_file(local)) {
        _set_dist_logo(QImage());
        _last_about_logo_url.clear();
        return;
    }
    if (key == _last_about_logo_url && _dist_logo_lbl) return;
    _last_about_logo_url = key;
    _set_dist_logo(QImage());
    ++g_logo_loads;
    QPointer<SettingsWindow> self(this);
    const double timeout = g_logo_timeout_s.load();
    platform::start_detached_thread("", [self, url, local, timeout] {
        QImage logo = read_logo(url, local, timeout);
        if (logo.isNull()) return;
        ui_post::post_to<SettingsWindow>(self,
                                         [logo](SettingsWindow& w) { w._set_dist_logo(logo); });
    });
}

// Replaces the logo frame's content: one image label, or nothing for a null image.
void SettingsWindow::_set_dist_logo(const QImage& image) {
    if (_dist_logo_lbl) {
        _dist_logo_lbl->hide();
        _dist_logo_lbl->deleteLater();
        _dist_logo_lbl = nullptr;
    }
    if (image.isNull()) return;
    _about_images.push_back(image);
    _dist_logo_lbl = new QLabel(_dist_logo_frame);
    _dist_logo_lbl->setObjectName(QStringLiteral("DistributorLogo"));
    _dist_logo_lbl->setStyleSheet(QStringLiteral("background: transparent;"));
    _dist_logo_lbl->setPixmap(QPixmap::fromImage(image));
    _dist_logo_frame->layout()->addWidget(_dist_logo_lbl);
}

void SettingsWindow::_layout_about_wraplengths() {
    if (!_about_wrap || !_about_shown_once) return;
    if (layout()) layout()->activate();
    const int aw = _about_wrap->width();
    if (aw < 48) return;
    const int wl = std::max(160, aw - 40);
    set_wraplength(_about_dev_subtitle_lbl, wl, true);
    set_wraplength(_dist_text_lbl, wl, false);
}
