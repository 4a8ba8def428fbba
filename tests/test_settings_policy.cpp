// The settings window under an administrator's policy: every locked control is disabled and
// says why (on screen and to assistive technology), the values shown are those in force, a change
// of policy reaches the open window, and the About tab lists the policies only when one is set.
// VELORIN2_SHOT_DIR=<dir> writes pictures of both tabs.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "core/config_manager.h"
#include "support/settle.h"
#include "support/shots.h"
#include "support/temp_dir.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/parameters_tab.h"
#include "ui/settings/policy_list.h"
#include "ui/settings/settings_window.h"
#include "ui/widgets/click_label.h"
#include "ui/widgets/managed_note.h"
#include "ui/widgets/switch.h"

using policy::Json;

namespace {

class SettingsUnderPolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = std::make_shared<ConfigManager>(tmp_.path() / "Velorin2");
        config_->set(settings::TRIGGER_KEY, "f9");
        config_->set(settings::TRIGGER_KEY_DISPLAY, "F9");
        ASSERT_TRUE(config_->save());
    }
    void TearDown() override { delete window_; }

    void set_policies(Json mandatory, Json recommended = Json::object()) {
        policy::Layers layers;
        layers.machine_mandatory = std::move(mandatory);
        layers.machine_recommended = std::move(recommended);
        config_->set_policies(policy::PolicySet::from_layers(layers));
    }

    SettingsWindow* open() {
        window_ = new SettingsWindow(Services{.config = config_, .version = "2.1.8"});
        window_->show();
        test::settle_widgets(100);
        return window_;
    }

    template <class T = QWidget>
    T* part(const char* name) {
        return window_->findChild<T*>(QString::fromLatin1(name));
    }

    // The managed line shown right after `control` in its layout's parent.
    bool says_managed(QWidget* control) {
        if (!control) return false;
        if (control->accessibleDescription() != QString::fromUtf8(MANAGED_TEXT)) return false;
        for (QLabel* note : control->parentWidget()->findChildren<QLabel*>(
                 "managedNote", Qt::FindDirectChildrenOnly))
            if (note->isVisible() && note->text() == QString::fromUtf8(MANAGED_TEXT)) return true;
        return false;
    }

    test::TempDir tmp_;
    std::shared_ptr<ConfigManager> config_;
    SettingsWindow* window_ = nullptr;
};

}  // namespace

TEST_F(SettingsUnderPolicy, WithoutPolicyNothingIsManagedAndNoListShows) {
    open();
    for (const char* name : {"recordButton", "startupSwitch", "updateButton", "resetLink"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(part(name)->isEnabled());
        EXPECT_FALSE(says_managed(part(name)));
    }
    for (QLabel* note : window_->findChildren<QLabel*>("managedNote"))
        EXPECT_FALSE(note->isVisible());
    window_->select_tab(QStringLiteral("À propos"));
    test::settle_widgets(100);
    EXPECT_FALSE(window_->about_tab()->policy_list()->isVisible());
}

TEST_F(SettingsUnderPolicy, LockedControlsAreDisabledAndSayWhy) {
    set_policies({{"trigger_key", "pause"},
                  {"run_at_startup", false},
                  {"updates", "off"},
                  {"allow_reset", false},
                  {"proxy", "http://user:secret@proxy.site.local:3128"}});
    open();
    window_->resize(560, 540);
    test::settle_widgets(100);
    for (const char* name : {"recordButton", "startupSwitch", "updateButton", "resetLink"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(part(name)->isEnabled());
        EXPECT_TRUE(says_managed(part(name)));
    }
    // What is in force is shown, not the user's own choices.
    EXPECT_EQ(part<QLabel>("hotkeyLabel")->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(part<Switch>("startupSwitch")->isChecked());
    test::save_shot(window_, QStringLiteral("settings_policy_parameters"));

    // A click that gets through anyway changes nothing.
    QSignalSpy reset(window_, &SettingsWindow::reconfigure_requested);
    window_->parameters_tab()->start_record();
    EXPECT_FALSE(window_->recording());
    window_->prompt_reset();
    EXPECT_EQ(reset.count(), 0);

    window_->select_tab(QStringLiteral("À propos"));
    test::settle_widgets(100);
    PolicyList* list = window_->about_tab()->policy_list();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->rows(), 5);
    EXPECT_EQ(part<QLabel>("policy_trigger_key_1")->text(), QStringLiteral("pause"));
    EXPECT_EQ(part<QLabel>("policy_trigger_key_2")->text(), QStringLiteral("Ordinateur (imposée)"));
    EXPECT_EQ(part<QLabel>("policy_run_at_startup_1")->text(), QStringLiteral("false"));
    EXPECT_EQ(part<QLabel>("policy_proxy_1")->text(),
              QStringLiteral("http://•••@proxy.site.local:3128"));
    test::save_shot(window_, QStringLiteral("settings_policy_about"));
}

TEST_F(SettingsUnderPolicy, RecommendedValuesShowButStayTheUsers) {
    set_policies(Json::object(), {{"run_at_startup", false}, {"trigger_key", "home"}});
    open();
    // The user's own key stays; the untouched start-up switch takes the recommended value.
    EXPECT_EQ(part<QLabel>("hotkeyLabel")->text(), QStringLiteral("F9"));
    EXPECT_FALSE(part<Switch>("startupSwitch")->isChecked());
    EXPECT_TRUE(part("startupSwitch")->isEnabled());
    EXPECT_TRUE(part("recordButton")->isEnabled());
    window_->select_tab(QStringLiteral("À propos"));
    test::settle_widgets(100);
    EXPECT_EQ(part<QLabel>("policy_trigger_key_2")->text(),
              QStringLiteral("Ordinateur (recommandée)"));
}

TEST_F(SettingsUnderPolicy, APolicyChangeReachesTheOpenWindow) {
    open();
    EXPECT_TRUE(part("recordButton")->isEnabled());
    // The user is recording a key when the administrator locks it.
    window_->parameters_tab()->start_record();
    ASSERT_TRUE(window_->recording());
    set_policies({{"trigger_key", "none"}, {"distributor", "marivane"}, {"client_number", "C42"}});
    window_->apply_policies();
    EXPECT_FALSE(window_->recording());
    EXPECT_FALSE(part("recordButton")->isEnabled());
    EXPECT_EQ(part<QPushButton>("recordButton")->text(), QStringLiteral("Changer la touche"));
    EXPECT_EQ(part<QLabel>("hotkeyLabel")->text(), QStringLiteral("Aucune"));
    // The administrator names the workstation: no reset.
    EXPECT_TRUE(says_managed(part("resetLink")));
    EXPECT_TRUE(part("startupSwitch")->isEnabled());

    set_policies(Json::object());
    window_->apply_policies();
    EXPECT_TRUE(part("recordButton")->isEnabled());
    EXPECT_FALSE(says_managed(part("resetLink")));
    EXPECT_EQ(part<QLabel>("hotkeyLabel")->text(), QStringLiteral("F9"));
    // The stopped recording's key watch ends on its own thread: let it before the window goes.
    test::run_events_for(500);
}
