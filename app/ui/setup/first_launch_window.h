#pragma once
// First-launch wizard: the user picks the distributor (from the service's list, with their small
// logos) and types the client number; the initial bootstrap then configures the workstation. The
// wizard never writes the configuration itself and ends configured or skipped.
#include <QByteArray>
#include <QMap>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "service/services.h"
#include "ui/setup/first_launch_result.h"
#include "ui/theme.h"
#include "ui/widgets/distributor_picker_combo.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The named, optional settings of the wizard.
struct FirstLaunchOptions {
    // Distributor to preselect once the list arrives (matched against `slug`).
    std::optional<std::string> preferred_distributor_slug;
    // Client number put into the entry at opening.
    std::optional<std::string> prefill_client;
    // One line shown under the welcome text (why the wizard opened instead of a migration).
    std::optional<std::string> notice;
    // Developer mode: distributors flagged beta stay in the list.
    bool include_beta_distributors = false;
    // Time limit of each logo download, in seconds.
    double logo_timeout_s = 25;
};

// Raw image file -> PNG of a transparent 24 x 24 square with the image fitted and centred;
// nullopt when the bytes are not a readable image.
std::optional<QByteArray> prepare_distributor_logo_png_bytes(const QByteArray& raw);

class FirstLaunchWindow : public QWidget {
    Q_OBJECT

  public:
    using Entries = std::vector<records::DistributorEntry>;

    static constexpr int DIST_LOGO_MENU_PX = 24;

    // Uses the API client, the sync and the version of `services`; without an API client the
    // list is never asked for.
    explicit FirstLaunchWindow(const Services& services, FirstLaunchOptions options = {},
                               QWidget* parent = nullptr);
    ~FirstLaunchWindow() override;

    // Trimmed and upper-cased; a code of digits only gets a leading "C".
    static std::string normalize_client_code(const std::string& raw);
    // The entries of `listed`, without beta ones when asked.
    static Entries distributors_for_selectable_list(const Entries& listed,
                                                    bool exclude_beta = true);

    void populate_distributors(const Entries& distributors);
    void on_distributor_change(const QString& name);
    void set_distributor_status(const QString& text, const char* colour = theme::HINT_TEXT);
    void apply_distributor_logo_photos(const QMap<std::int64_t, QByteArray>& payloads);
    void force_uppercase();
    void validate();
    void skip_for_now();

    // Read access for the controller's tests and the gallery.
    const Entries& distributors() const { return distributors_; }
    const std::optional<records::DistributorEntry>& selected_distributor() const {
        return selected_;
    }
    const QMap<std::int64_t, QPixmap>& logo_images() const { return logo_images_; }
    DistributorPickerCombo* picker() const { return picker_; }
    QLineEdit* client_entry() const { return client_entry_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* error_label() const { return error_label_; }
    QPushButton* configure_button() const { return configure_button_; }
    QPushButton* skip_button() const { return skip_button_; }
    bool finished() const { return finished_; }

  Q_SIGNALS:
    // Configured or skipped; the window is closing.
    void completed(FirstLaunchResult result);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void load_distributors();
    void preload_distributor_logos();
    void bootstrap_and_complete(const std::string& code);
    void finish(FirstLaunchResult result);
    void set_error(const QString& text);

    std::shared_ptr<ApiClient> api_client_;
    std::shared_ptr<SyncManager> sync_manager_;
    std::string app_version_;
    std::string preferred_slug_;
    std::string prefill_client_;
    std::string notice_;
    bool include_beta_ = false;
    double logo_timeout_s_ = 25;

    Entries distributors_;
    std::optional<records::DistributorEntry> selected_;
    QMap<std::int64_t, QPixmap> logo_images_;
    bool finished_ = false;

    DistributorPickerCombo* picker_ = nullptr;
    QWidget* status_row_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLineEdit* client_entry_ = nullptr;
    QLabel* error_label_ = nullptr;
    QPushButton* configure_button_ = nullptr;
    QPushButton* skip_button_ = nullptr;
};
