#pragma once
// The settings window's "À propos" tab: the maker's logo intro (or the static product mark), the
// sentence about the product, the distributor's logo and text, and the version footer. Each
// selection refreshes the distributor block and plays the intro again.
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class ConfigManager;
class DovrelLogoIntroPlayer;
class PolicyList;
class QLabel;

class AboutTab : public QWidget {
    Q_OBJECT

  public:
    AboutTab(std::shared_ptr<ConfigManager> config, const std::string& app_version,
             QWidget* parent);
    ~AboutTab() override;

    // The tab was selected: the distributor block now, the intro 50 ms later.
    void on_selected();
    void load_about_distributor_logo();
    void start_dev_logo_animation();
    void cancel_dev_logo_animation();
    int dovrel_intro_scene_width() const;
    void on_dovrel_intro_complete();
    // The policies in force, listed only when there is at least one.
    void show_policies();
    PolicyList* policy_list() const { return policy_list_; }

    // Null when the maker's logo file was missing at build time.
    DovrelLogoIntroPlayer* intro() const { return dovrel_intro_.get(); }
    // "{logo_url}|{logo_local}" of the logo shown or being read; empty when there is none.
    const QString& last_about_logo_url() const { return last_about_logo_url_; }
    // The distributor logo's label, null while there is none.
    QLabel* distributor_logo_label() const { return distributor_logo_label_; }

    // Time limit of a distributor logo download, in seconds.
    static void set_logo_timeout_for_tests(double seconds);
    // Number of distributor logo reads/downloads started so far.
    static int logo_loads_started_for_tests();

  private:
    void build(const std::string& app_version);
    QWidget* build_product_mark(QWidget* parent);
    void set_distributor_logo(const QImage& image);
    void show_brand_block(bool animation);

    std::shared_ptr<ConfigManager> config_;
    QWidget* about_wrap_ = nullptr;
    QWidget* about_anim_center_ = nullptr;
    QWidget* dev_logo_canvas_host_ = nullptr;
    QWidget* about_vlr_outer_ = nullptr;
    QLabel* about_dev_subtitle_label_ = nullptr;
    QWidget* distributor_logo_frame_ = nullptr;
    QLabel* distributor_text_label_ = nullptr;
    QLabel* distributor_logo_label_ = nullptr;
    PolicyList* policy_list_ = nullptr;
    QString last_about_logo_url_;
    std::vector<QImage> about_images_;
    std::unique_ptr<DovrelLogoIntroPlayer> dovrel_intro_;
};
