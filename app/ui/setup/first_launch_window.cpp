/*
 * Runs the first-configuration wizard from the opening of the window to a single final result. The
 * constructor cleans the options, builds the page and asks for the distributors.
 * populate_distributors() then fills the picker and starts the logo downloads. The picker's rows
 * and distributors_ share one order, and selected_ holds the record that validate() requires
 * beside a well-formed client number. Network and bootstrap work goes through
 * gui_thread::run_then, whose first function works on copies and whose second one updates the
 * window. Both ways out, configured or skipped, meet in finish(), which lets only the first of
 * them count.
 */
#include "ui/setup/first_launch_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "capture/lanczos.h"
#include "core/json_fields.h"
#include "core/qt_text.h"
#include "service/api_client.h"
#include "service/http.h"
#include "service/image_fetch.h"
#include "service/sync_manager.h"
#include "ui/accessibility.h"
#include "ui/resources.h"
#include "ui/run_then.h"
#include "ui/screen_fit.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/theme.h"
#include "ui/widgets/rule.h"

namespace {

// Size in logical pixels handed to screen_fit once the page is built. The widths in build() are
// chosen for it: 520 less two margins of 40 leaves 440 for the fields.
constexpr int WINDOW_W = 520;
constexpr int WINDOW_H = 540;

const char* const PICKER_PROMPT = "Choisir un distributeur";
// This text and the next are put into the picker as its sole row when there is nothing to choose.
// No record stands behind them, so picking one leaves selected_ empty.
const char* const NO_ORGANISATION = "Aucune organisation disponible";
const char* const SERVER_DOWN = "Serveur indisponible";

using theme::pt;

// The picker's look: white box with an orange arrow strip; the list's entries light orange when
// hovered or selected.
QString picker_style() {
    // The eight values go into one arg() call, in the order of %1 to %8, so a marker used several
    // times gets the same value everywhere. That overload takes strings only, hence
    // QString::number for the font size.
    return QStringLiteral(
               "QComboBox { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: 8px; padding-left: 12px; font-family: %7; font-size: %8px; }"
               "QComboBox:disabled { color: %3; }"
               "QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right;"
               " width: 40px; background: %4; border: none; border-top-right-radius: 8px;"
               " border-bottom-right-radius: 8px; }"
               "QComboBox::drop-down:hover { background: %5; }"
               "QComboBox::down-arrow { image: none; width: 0px; height: 0px; }"
               "QComboBox QAbstractItemView { background: %1; color: %2;"
               " border: 1px solid %3; outline: 0; font-family: %7; font-size: %8px;"
               " selection-background-color: %6; selection-color: %2; }"
               "QComboBox QAbstractItemView::item { min-height: 34px; padding: 0px 8px;"
               " background: %1; border: none;"
               " color: %2; }"
               "QComboBox QAbstractItemView::item:hover,"
               " QComboBox QAbstractItemView::item:selected { background: %6;"
               " color: %2; }")
        .arg(to_qstring(theme::CARD), to_qstring(theme::TEXT_MAIN), to_qstring(theme::HINT),
             to_qstring(theme::ACCENT), to_qstring(theme::ACCENT_HOVER),
             to_qstring(theme::PICKER_HIGHLIGHT), theme::css_font_family(),
             QString::number(pt(14)));
}

// Same box, border and radius as the picker, so that both fields look alike; only the font size
// differs.
QString entry_style() {
    return QStringLiteral(
               "QLineEdit { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: 8px; padding: 0px 12px; font-family: %4; font-size: %5px; }")
        .arg(to_qstring(theme::CARD), to_qstring(theme::TEXT_MAIN), to_qstring(theme::HINT),
             theme::css_font_family(), QString::number(pt(15)));
}

// Rounds towards minus infinity, where plain integer division rounds towards zero: -3 / 2 gives -2
// here instead of -1. `b` must not be 0.
int floor_div(int a, int b) {
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

// Both the record's slug and the wanted one, compared as the user would read them. An empty
// slug never matches: it is "contained" in every text and would pick an arbitrary record.
bool slug_matches(const records::DistributorEntry& entry, const std::string& wanted) {
    // Only the record's slug is normalised here: `wanted` must come in trimmed and lower-cased, as
    // the constructor leaves preferred_slug_. Containment counts both ways, so "nord" matches
    // "groupe-nord" and "groupe-nord" matches "nord".
    const std::string slug = json_fields::to_lower(json_fields::trim(entry.slug));
    if (slug.empty() || wanted.empty()) return false;
    return slug == wanted || slug.find(wanted) != std::string::npos ||
           wanted.find(slug) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Logo conversion

std::optional<QByteArray> prepare_distributor_logo_png_bytes(const QByteArray& raw) {
    // The image format is recognised from the bytes themselves; empty or unreadable data gives a
    // null image.
    QImage image = QImage::fromData(raw);
    if (image.isNull()) return std::nullopt;
    image = image.convertToFormat(QImage::Format_ARGB32);
    constexpr int SIDE = FirstLaunchWindow::DIST_LOGO_MENU_PX;
    int w = image.width(), h = image.height();
    if (w > SIDE || h > SIDE) {
        // Fit within the square keeping the aspect ratio; never enlarged.
        const double scale = std::min(static_cast<double>(SIDE) / w, static_cast<double>(SIDE) / h);
        // A 100 x 50 image has scale min(0.24, 0.48) = 0.24 and becomes 24 x 12. The floor of 1 is
        // for very flat images: 1000 x 10 has scale 0.024, and its height of 0.24 would round to
        // 0, which is no valid image.
        w = std::max(1, static_cast<int>(std::lround(w * scale)));
        h = std::max(1, static_cast<int>(std::lround(h * scale)));
        image = lanczos_resize(image, w, h).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) return std::nullopt;
    }
    QImage canvas(SIDE, SIDE, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    // Centres the image on the transparent square: 24 x 12 lands at (0, 6). An odd remainder
    // leaves its extra pixel below or on the right, as a height of 7 gives 17 / 2, rounded down to
    // 8.
    paste_with_own_alpha(canvas, image, floor_div(SIDE - w, 2), floor_div(SIDE - h, 2));
    QByteArray png;
    // The buffer writes straight into `png`, which must therefore be declared first and outlive
    // it.
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG")) return std::nullopt;
    return png;
}

// ---------------------------------------------------------------------------------------------
// Window

FirstLaunchWindow::FirstLaunchWindow(const Services& services, FirstLaunchOptions options,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      api_client_(services.api),
      sync_manager_(services.sync),
      app_version_(services.version),
      preferred_slug_(json_fields::to_lower(
          json_fields::trim(options.preferred_distributor_slug.value_or("")))),
      prefill_client_(
          json_fields::to_upper(json_fields::trim(options.prefill_client.value_or("")))),
      notice_(options.notice.value_or("")),
      include_beta_(options.include_beta_distributors),
      logo_timeout_s_(options.logo_timeout_s) {
    accessibility::enable_keyboard_access();
    // Closing must not delete the window: finish() schedules the deletion itself, and a second
    // owner of that step would compete with it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Velorin2 — Configuration initiale"));
    apply_window_icon(this);
    build();
    // The prefilled number is only trimmed and upper-cased at this point. A "12345" is shown as
    // such and gets its "C" when validate() runs.
    if (!prefill_client_.empty()) client_entry_->setText(to_qstring(prefill_client_));

    screen_fit::fix_size(this, QSize(WINDOW_W, WINDOW_H));
    screen_fit::center(this);
    // Focus starts on the window itself, not on one of the fields.
    setFocus();

    // Adjusts the list's width again once the event loop has had time to lay the window out. The
    // picker is the timer's context object, so the call is dropped if the picker is destroyed
    // within the 200 ms.
    QTimer::singleShot(200, picker_,
                       [picker = picker_] { picker->sync_distributor_dropdown_width(); });
    // Comes last because the answer fills widgets that build() creates.
    if (api_client_) load_distributors();
}

FirstLaunchWindow::~FirstLaunchWindow() = default;

// Builds the page from top to bottom. Widgets are created with the window as parent, and the
// layouts then move them under `page`, so Qt's parent chain owns them and the member pointers are
// never deleted by hand.
void FirstLaunchWindow::build() {
    theme::paint_page_background(this, QStringLiteral("firstLaunchWindow"));

    auto* page = new QWidget(this);
    screen_fit::scroll_page(this, page);
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Application icon, or its initials when the file cannot be used.
    const QImage icon = QImage(app_icon_path()).convertToFormat(QImage::Format_ARGB32);
    // Converting a null image gives a null image again, so this one test covers both a missing
    // file and an unreadable one.
    if (!icon.isNull()) {
        auto* logo = new QLabel(this);
        logo->setPixmap(QPixmap::fromImage(lanczos_resize(icon, 64, 64)));
        logo->setFixedSize(64, 64);
        root->addSpacing(28);
        root->addWidget(logo, 0, Qt::AlignHCenter);
        root->addSpacing(4);
    } else {
        root->addSpacing(35);
        root->addWidget(theme::make_label(QStringLiteral("VLR2"), pt(22), true,
                                          to_qstring(theme::ACCENT), this),
                        0, Qt::AlignHCenter);
        root->addSpacing(6);
    }

    auto* title = new QLabel(this);
    // Rich text allows two colours within one label, which keeps the "2" tight against the name.
    title->setTextFormat(Qt::RichText);
    title->setFont(theme::font(pt(24), true));
    title->setText(QStringLiteral("<span style=\"color:%1\">Velorin</span>"
                                  "<span style=\"color:%2\">2</span>")
                       .arg(to_qstring(theme::TEXT_MAIN), to_qstring(theme::ACCENT)));
    title->setStyleSheet(QStringLiteral("background: transparent;"));
    root->addWidget(title, 0, Qt::AlignHCenter);

    root->addSpacing(4);
    root->addWidget(
        theme::make_label(QStringLiteral("Bienvenue ! Configuration requise pour démarrer."),
                          pt(12), false, to_qstring(theme::TEXT_SECONDARY), this),
        0, Qt::AlignHCenter);
    if (!notice_.empty()) {
        root->addSpacing(6);
        auto* notice = theme::make_label(to_qstring(notice_), pt(11), false,
                                         to_qstring(theme::MIGRATION_WARNING), this);
        notice->setObjectName(QStringLiteral("notice"));
        // The notice comes from the caller's options: as plain text, characters such as "<" are
        // shown instead of being read as markup.
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        notice->setAlignment(Qt::AlignHCenter);
        notice->setContentsMargins(35, 0, 35, 0);
        root->addWidget(notice);
    }
    root->addSpacing(16);

    QFrame* separator = make_rule(theme::WIZARD_RULE, this);
    auto* sep_row = new QHBoxLayout;
    sep_row->setContentsMargins(35, 0, 35, 0);
    sep_row->addWidget(separator);
    root->addLayout(sep_row);
    root->addSpacing(18);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(40, 0, 40, 0);
    body->setSpacing(0);
    // Added to `root` before it is filled, so each widget put into `body` later gets its proper
    // parent at once.
    root->addLayout(body);

    body->addWidget(theme::make_label(QStringLiteral("Distributeur *"), pt(13), true,
                                      to_qstring(theme::TEXT_MAIN), this));
    body->addSpacing(6);
    picker_ = new DistributorPickerCombo(this);
    picker_->setFixedHeight(46);
    picker_->setFont(theme::font(pt(14)));
    picker_->setStyleSheet(picker_style());
    // Qt shows this prompt while the current index is -1, the state populate_distributors() sets
    // when nothing is preselected.
    picker_->setPlaceholderText(to_qstring(PICKER_PROMPT));
    picker_->setIconSize(QSize(DIST_LOGO_MENU_PX, DIST_LOGO_MENU_PX));
    picker_->setAccessibleName(QStringLiteral("Distributeur"));
    QPalette picker_pal = picker_->palette();
    // Gives the prompt the colour of ordinary text instead of the paler one Qt uses for
    // placeholders.
    picker_pal.setColor(QPalette::PlaceholderText, QColor(theme::TEXT_MAIN));
    picker_->setPalette(picker_pal);
    // `activated` fires for a choice made by the user, not for setCurrentIndex(). Code that moves
    // the index must therefore set selected_ itself, as the preselection does.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { on_distributor_change(picker_->itemText(index)); });
    body->addWidget(picker_);

    // The status line sits right under the picker; hiding it lets what follows move up.
    status_row_ = new QWidget(this);
    auto* status_box = new QVBoxLayout(status_row_);
    status_box->setContentsMargins(0, 4, 0, 0);
    // The loading text stays until populate_distributors() replaces it or hides the row.
    status_label_ = theme::make_label(QStringLiteral("Chargement de la liste..."), pt(11), false,
                                      to_qstring(theme::HINT_TEXT), status_row_);
    status_label_->setWordWrap(true);
    status_box->addWidget(status_label_);
    body->addWidget(status_row_);

    body->addSpacing(16);
    body->addWidget(theme::make_label(QStringLiteral("Numéro client *"), pt(13), true,
                                      to_qstring(theme::TEXT_MAIN), this));
    body->addSpacing(6);
    client_entry_ = new QLineEdit(this);
    client_entry_->setFixedHeight(46);
    client_entry_->setFont(theme::font(pt(15)));
    client_entry_->setPlaceholderText(QStringLiteral("C12345"));
    client_entry_->setStyleSheet(entry_style());
    theme::set_placeholder_colour(client_entry_);
    client_entry_->setAccessibleName(QStringLiteral("Numéro client"));
    // Lets eventFilter() see the entry's key releases without a subclass of QLineEdit.
    client_entry_->installEventFilter(this);
    // Enter reaches validate() without going through the button, so disabling the button does not
    // stop it; validate() tests for that.
    connect(client_entry_, &QLineEdit::returnPressed, this, [this] { validate(); });
    body->addWidget(client_entry_);

    body->addSpacing(4);
    error_label_ = theme::make_label(QString(), pt(11), false, to_qstring(theme::ERROR_TEXT), this);
    error_label_->setWordWrap(true);
    // Reserves one line even while the label is empty, so that a short error does not push the
    // buttons down.
    error_label_->setMinimumHeight(error_label_->fontMetrics().height());
    body->addWidget(error_label_);

    body->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    configure_button_ = new QPushButton(QStringLiteral("Configurer"), this);
    configure_button_->setFixedHeight(46);
    configure_button_->setCursor(Qt::PointingHandCursor);
    configure_button_->setStyleSheet(
        theme::button_style(to_qstring(theme::ACCENT_FILL), to_qstring(theme::ACCENT_FILL_HOVER),
                            to_qstring(theme::ON_ACCENT), pt(13), true));
    connect(configure_button_, &QPushButton::clicked, this, [this] { validate(); });
    skip_button_ = new QPushButton(QStringLiteral("Ignorer"), this);
    skip_button_->setFixedSize(120, 46);
    skip_button_->setCursor(Qt::PointingHandCursor);
    skip_button_->setStyleSheet(theme::button_style(to_qstring(theme::TEXT_SECONDARY),
                                                    to_qstring(theme::NEUTRAL_HOVER),
                                                    to_qstring(theme::ON_ACCENT), pt(13), true));
    connect(skip_button_, &QPushButton::clicked, this, [this] { skip_for_now(); });
    // The stretch of 1 gives this button all the width left beside the fixed one: 440 - 120 - 8 =
    // 312 px at full window width.
    buttons->addWidget(configure_button_, 1);
    buttons->addWidget(skip_button_);
    body->addLayout(buttons);
    // Takes up the spare height at the bottom, so the content stays packed at the top when the
    // status row is hidden.
    root->addStretch(1);
}

// --- list -------------------------------------------------------------------------------------

void FirstLaunchWindow::load_distributors() {
    // The first function captures the shared client rather than the window: it keeps the client
    // alive for the request and touches no widget. The list reaches the window through the second
    // function.
    gui_thread::run_then(
        "DistributorList", this,
        [api = api_client_] {
            Entries list;
            try {
                if (api) list = api->fetch_distributor_entries();
            } catch (...) {
                list.clear();  // an unreachable service reads as an empty list
            }
            return list;
        },
        [](FirstLaunchWindow& w, const Entries& list) { w.populate_distributors(list); });
}

FirstLaunchWindow::Entries FirstLaunchWindow::distributors_for_selectable_list(
    const Entries& listed, bool exclude_beta) {
    // Keeps the order of `listed`; the result may be empty even when `listed` is not.
    Entries kept;
    for (const records::DistributorEntry& entry : listed)
        if (!exclude_beta || !entry.is_beta) kept.push_back(entry);
    return kept;
}

// Starts from a clean state each time, so it can be called again with a new list: old logos, rows
// and selection are dropped first.
void FirstLaunchWindow::populate_distributors(const Entries& distributors) {
    logo_images_.clear();
    const Entries filtered = distributors_for_selectable_list(distributors, !include_beta_);
    picker_->clear();
    selected_.reset();
    distributors_ = filtered;
    // Read from the unfiltered list, to tell two empty pickers apart. Two beta records with beta
    // excluded leave nothing to show, yet the service did answer, so the text is NO_ORGANISATION
    // and not SERVER_DOWN.
    const bool fetched_any = !distributors.empty();

    if (!filtered.empty()) {
        // One row per record, in the same order: the preselection and the logo icons both rely on
        // row i being distributors_[i]. Skipping a record here would shift them.
        for (const records::DistributorEntry& d : filtered)
            picker_->addItem(to_qstring(d.display_name()));
        picker_->sync_distributor_dropdown_width();
        // A combo box may select the first item added to it; -1 brings the prompt back, so that no
        // distributor looks chosen before the user picks one.
        picker_->setCurrentIndex(-1);
        if (include_beta_) {
            set_distributor_status(
                QStringLiteral("Mode développeur : les organisations marquées bêta "
                               "sont incluses dans la liste."),
                theme::TEXT_SECONDARY);
        } else {
            set_distributor_status(QString());
        }
        if (!preferred_slug_.empty()) {
            for (std::size_t i = 0; i < filtered.size(); ++i) {
                if (!slug_matches(filtered[i], preferred_slug_)) continue;
                // The first match in list order wins. It is stored directly because
                // setCurrentIndex() does not trigger on_distributor_change().
                selected_ = filtered[i];
                if (filtered[i].display_name().empty()) {
                    picker_->setCurrentIndex(-1);
                } else {
                    picker_->setCurrentIndex(static_cast<int>(i));
                }
                break;
            }
        }
        // Runs after distributors_ is set, since the downloads work on a copy of it. The list is
        // usable meanwhile, without logos.
        preload_distributor_logos();
        return;
    }

    distributors_.clear();
    const QString only = fetched_any ? to_qstring(NO_ORGANISATION) : to_qstring(SERVER_DOWN);
    // The message takes the place of a choice. selected_ was reset above, so validate() still
    // refuses to go on.
    picker_->addItem(only);
    picker_->setCurrentIndex(0);
    picker_->sync_distributor_dropdown_width();
    if (fetched_any) {
        set_distributor_status(
            QStringLiteral("Les organisations de test ne sont pas proposées ici. Pour "
                           "une configuration avancée, utilisez le fichier manuel "
                           "puis réinitialisez."),
            theme::WARNING_TEXT);
    } else {
        set_distributor_status(QStringLiteral("Serveur inaccessible. Vérifiez votre connexion."),
                               theme::WARNING_TEXT);
    }
}

// Finds the record by its displayed name and keeps a copy, which stays valid if the list is
// replaced. A name that matches no record clears the choice, and validate() then asks for one.
void FirstLaunchWindow::on_distributor_change(const QString& name) {
    const std::string wanted = name.toStdString();
    for (const records::DistributorEntry& d : distributors_) {
        if (d.display_name() == wanted) {
            selected_ = d;
            return;
        }
    }
    selected_.reset();
}

void FirstLaunchWindow::set_distributor_status(const QString& text, const char* colour) {
    // A blank text hides the whole row, with its 4 px top margin, rather than leave a gap. The
    // label keeps its former text, unseen.
    if (text.trimmed().isEmpty()) {
        status_row_->hide();
        return;
    }
    status_label_->setText(text);
    status_label_->setStyleSheet(theme::label_css(to_qstring(colour)));
    status_row_->show();
}

// --- logos ------------------------------------------------------------------------------------

void FirstLaunchWindow::preload_distributor_logos() {
    // The records and the time limit are copied into the work function, so a later
    // populate_distributors() cannot change the list under it.
    gui_thread::run_then(
        "DistributorLogos", this,
        [entries = distributors_, timeout = logo_timeout_s_] {
            QMap<std::int64_t, QByteArray> payloads;
            for (const records::DistributorEntry& d : entries) {
                // Inside the loop on purpose: a failure costs one logo, and the records after it
                // are still tried.
                try {
                    const std::int64_t key = d.id.number();
                    const std::string& url = d.logo_url;
                    // The id is the key that links a picture to its row later, so a record whose
                    // id reads as 0 is left out, as is one without an address.
                    if (key == 0 || url.empty()) continue;
                    // The downloads follow one another and are handed over together at the end.
                    // With the default limit of 25 s, four servers that never answer can delay all
                    // the logos by about 100 s.
                    const std::optional<std::string> body = image_fetch::fetch_bytes(url, timeout);
                    if (!body) continue;
                    // The length is passed explicitly because image data contains zero bytes,
                    // which would otherwise end the text early.
                    const QByteArray raw(body->data(), static_cast<qsizetype>(body->size()));
                    // PNG bytes are passed on rather than pixmaps, since QPixmap belongs to the
                    // GUI thread.
                    if (auto png = prepare_distributor_logo_png_bytes(raw))
                        payloads.insert(key, *png);
                } catch (...) {
                    // A logo that cannot be had leaves its entry without image.
                }
            }
            return payloads;
        },
        [](FirstLaunchWindow& w, const QMap<std::int64_t, QByteArray>& payloads) {
            w.apply_distributor_logo_photos(payloads);
        });
}

void FirstLaunchWindow::apply_distributor_logo_photos(
    const QMap<std::int64_t, QByteArray>& payloads) {
    for (auto it = payloads.cbegin(); it != payloads.cend(); ++it) {
        QPixmap photo;
        // Bytes that do not decode are skipped, and their row keeps its text alone.
        if (photo.loadFromData(it.value(), "PNG")) logo_images_.insert(it.key(), photo);
    }
    // The list shows each distributor's logo before its name.
    for (int i = 0; i < picker_->count() && i < static_cast<int>(distributors_.size()); ++i) {
        // Rows are matched by id, not by position in the payload, so a missing logo does not shift
        // the others. The loop's double bound covers the picker that holds just a message row
        // while distributors_ is empty.
        const std::int64_t key = distributors_[static_cast<std::size_t>(i)].id.number();
        if (logo_images_.contains(key)) picker_->setItemIcon(i, QIcon(logo_images_.value(key)));
    }
}

// --- client number ----------------------------------------------------------------------------

bool FirstLaunchWindow::eventFilter(QObject* watched, QEvent* event) {
    // On release the typed character is already in the entry; on press it would not be. The event
    // is passed on in any case, so normal editing goes on.
    if (watched == client_entry_ && event->type() == QEvent::KeyRelease) force_uppercase();
    return QWidget::eventFilter(watched, event);
}

void FirstLaunchWindow::force_uppercase() {
    const QString text = client_entry_->text();
    const QString upper = text.toUpper();
    // Leaves the entry alone when nothing changes: setText() moves the cursor and clears the undo
    // history.
    if (text == upper) return;
    const int cursor = client_entry_->cursorPosition();
    client_entry_->setText(upper);
    // setText() puts the cursor at the end, which would disturb typing in the middle. With "c12"
    // and the cursor after the "c", the text becomes "C12" and the cursor returns to 1. The
    // minimum keeps the position inside the new text.
    client_entry_->setCursorPosition(std::min(cursor, static_cast<int>(upper.size())));
}

std::string FirstLaunchWindow::normalize_client_code(const std::string& raw) {
    std::string code = json_fields::to_upper(json_fields::trim(raw));
    // all_of is true for an empty range, so without the first test an empty entry would become
    // "C". Examples: " 12345 " gives "C12345", "ab12" gives "AB12".
    if (!code.empty() && std::all_of(code.begin(), code.end(),
                                     [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        code.insert(code.begin(), 'C');
    }
    return code;
}

// An empty text clears the message; the label keeps its reserved line.
void FirstLaunchWindow::set_error(const QString& text) {
    error_label_->setText(text);
}

void FirstLaunchWindow::validate() {
    // A disabled button means a bootstrap is under way. This keeps Enter in the client entry from
    // starting a second one.
    if (finished_ || !configure_button_->isEnabled()) return;
    const std::string code = normalize_client_code(client_entry_->text().toStdString());
    // Writes the normalised code back, so the user sees exactly what will be used, or what was
    // refused.
    client_entry_->setText(to_qstring(code));
    // Compiled once, at the first call. The limit applies after the "C" is added, so 19 digits is
    // the longest number that passes in digits only.
    static const QRegularExpression CLIENT_CODE(QStringLiteral("^[A-Z0-9]{1,20}$"));
    if (!CLIENT_CODE.match(to_qstring(code)).hasMatch()) {
        set_error(QStringLiteral("Format invalide (1-20 caractères alphanumériques)."));
        return;
    }
    // Checked after the format, so with both fields wrong the user first reads about the client
    // number.
    if (!selected_) {
        set_error(QStringLiteral("Sélectionnez un distributeur valide."));
        return;
    }
    set_error(QString());
    // Stays disabled until the bootstrap reports a failure; this state is also what the test at
    // the top of validate() reads.
    configure_button_->setEnabled(false);
    configure_button_->setText(QStringLiteral("Configuration..."));
    bootstrap_and_complete(code);
}

void FirstLaunchWindow::bootstrap_and_complete(const std::string& code) {
    if (!sync_manager_ || !selected_) {
        set_error(QStringLiteral("Erreur de configuration locale."));
        return;
    }
    // The record is read now: changing the picker while the bootstrap runs does not affect it.
    gui_thread::run_then(
        "Bootstrap", this,
        [sync = sync_manager_, distributor = *selected_, code, version = app_version_] {
            // An exception is turned into an ordinary failure, so the function below gets an
            // outcome in that case too and can give the button back.
            try {
                return sync->bootstrap_unconfigured(distributor, code, version);
            } catch (...) {
                return Status(Error{ErrorKind::Failed, "erreur inattendue."});
            }
        },
        [](FirstLaunchWindow& w, const Status& outcome) {
            // Success ends the wizard. A superseded outcome changes nothing here and leaves the
            // button disabled, so no further bootstrap starts.
            if (outcome) {
                w.finish(FirstLaunchResult::Configured);
                return;
            }
            // The installer's file configured the workstation meanwhile: the program closes
            // this window and carries on with that configuration.
            if (outcome.error().kind == ErrorKind::Superseded) return;
            // Any other failure restores the button, which also lets validate() run again. The
            // fields keep their contents for the new attempt.
            w.configure_button_->setEnabled(true);
            w.configure_button_->setText(QStringLiteral("Configurer"));
            w.set_error(QStringLiteral("Impossible de configurer : %1")
                            .arg(to_qstring(outcome.error().text)));
        });
}

void FirstLaunchWindow::skip_for_now() {
    // Needs neither a distributor nor a client number.
    if (finished_) return;
    set_error(QString());
    finish(FirstLaunchResult::Skipped);
}

void FirstLaunchWindow::finish(FirstLaunchResult result) {
    if (finished_) return;
    // Set before anything else, so that a nested call to finish() returns at once and closeEvent()
    // accepts from now on.
    finished_ = true;
    hide();
    // The deletion waits for the event loop, so the window still exists while directly connected
    // receivers of `completed` run. A plain delete here would make the next line use a destroyed
    // object.
    deleteLater();
    Q_EMIT completed(result);
}

void FirstLaunchWindow::closeEvent(QCloseEvent* event) {
    // The wizard ends only through "Configurer" or "Ignorer".
    if (finished_) {
        event->accept();
        return;
    }
    // The window flags give the title bar a close button, and ignoring the event keeps the window
    // open when it is pressed. A close() from code is refused in the same way until finish() has
    // run.
    event->ignore();
}
