/*
 * Checks where data files are looked up and how the window icon is applied from them. The first
 * test uses the real directory beside the executable; the others run on a fixture that points the
 * lookup at a temporary directory, empty until a test copies the icon in. The directory and the
 * application icon are global to the process, so the fixture must undo both after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"

namespace {

struct ResourceDir : ::testing::Test {
    test::TempDir tmp;
    // Built from tmp, so it must stay declared after it: members are initialised in declaration
    // order.
    QString dir = QString::fromStdString(tmp.path().string());
    void SetUp() override { set_resource_dir_for_tests(dir); }
    void TearDown() override {
        set_resource_dir_for_tests({});
        // Without this reset, an icon set by one test would make the missing-icon test fail.
        QApplication::setWindowIcon(QIcon());
    }
};

}  // namespace

TEST(Resources, ResolveBesideTheExecutableByDefault) {
    EXPECT_EQ(resource_path(QStringLiteral("assets/success_check.json")),
              QDir(QStringLiteral(VELORIN2_BIN_DIR))
                  .filePath(QStringLiteral("assets/success_check.json")));
    EXPECT_TRUE(QFile::exists(app_icon_path())) << "the build copies the data files";
    QImage icon(app_icon_path());
    EXPECT_FALSE(icon.isNull()) << "the icon opens as an image too";
    EXPECT_GE(icon.width(), 16);
}

TEST_F(ResourceDir, MissingIconLeavesTheDefaultIcon) {
    QWidget w;
    apply_window_icon(&w);
    EXPECT_TRUE(w.windowIcon().isNull() || QApplication::windowIcon().isNull());
    EXPECT_TRUE(QApplication::windowIcon().isNull());
}

TEST_F(ResourceDir, IconIsSetAndInheritedByLaterWindows) {
    QFile::copy(QDir(QStringLiteral(VELORIN2_BIN_DIR)).filePath(QStringLiteral("vlr2.ico")),
                resource_path(QStringLiteral("vlr2.ico")));
    QWidget root;
    apply_window_icon(&root);
    EXPECT_FALSE(root.windowIcon().isNull());
    EXPECT_GE(root.windowIcon().availableSizes().size(), 2) << "every size of the file";
    QWidget later;
    EXPECT_FALSE(later.windowIcon().isNull()) << "application default icon";
}

TEST_F(ResourceDir, WindowDestroyedBeforeDelayedCallsIsHarmless) {
    QFile::copy(QDir(QStringLiteral(VELORIN2_BIN_DIR)).filePath(QStringLiteral("vlr2.ico")),
                resource_path(QStringLiteral("vlr2.ico")));
    auto* w = new QWidget;
    apply_window_icon(w);
    apply_window_icon_later(w, {80, 250});
    delete w;
    test::run_events_for(400);  // every delayed call comes due after the window is gone
    SUCCEED();
}
