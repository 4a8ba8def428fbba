#pragma once
// The cards that cover the ticket form while a request is sent and once its outcome is known:
// sending (spinner), success (check animation + close countdown), degraded-mode success,
// no Internet (hotline), all drawn inside the window's overlay container. Widgets only, UI
// thread only. Every timer is a child of this object, itself a child of the window, so none
// outlives the window.
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

class QTimer;
class QVBoxLayout;
class QWidget;

class TicketOverlays : public QObject {
    Q_OBJECT

  public:
    struct Success {
        std::string ticket_number;
        std::string button_name;
        std::string organisation;
        bool screenshot_attached = true;
        std::string screenshot_error;
    };

    static constexpr int SPINNER_PX = 100;
    static constexpr int CHECK_PX = 112;
    static constexpr int SENDING_TICK_MS = 42;
    static constexpr int COUNTDOWN_MS = 5000;
    static constexpr int COUNTDOWN_TICK_MS = 100;
    static constexpr int BAR_WIDTH = 360;

    // `container` is the frame laid over the window's content.
    TicketOverlays(QFrame* container, QWidget* window);
    ~TicketOverlays() override;

    void show_sending();
    void show_success(const Success& info);
    void show_degraded_success(const std::string& button_name);
    // `note`, when not empty, is one more line under the hotline number (whether the request was
    // kept for later); `warning` shows it in the warning colour.
    void show_no_internet(const std::string& phone, const std::string& note = {},
                          bool warning = false);
    // Every animation stopped, the container hidden and emptied.
    void hide();

    void stop_sending();
    void stop_countdown();
    void stop_check();
    void stop_animations();

    // One step of each animation (the timers call these; tests may too).
    void sending_tick();
    void countdown_tick();
    void check_step(int n);

    int tick_count() const { return ticks_; }
    double main_angle() const { return main_angle_; }
    double second_angle() const { return second_angle_; }
    int remaining_ms() const { return remaining_ms_; }
    QFrame* card() const { return card_; }
    QLabel* progress_label() const { return progress_label_; }
    QLabel* spinner_label() const { return spinner_label_; }
    QLabel* check_label() const { return check_label_; }
    QWidget* bar_left() const { return bar_left_; }
    QWidget* bar_right() const { return bar_right_; }
    bool sending_running() const;
    bool countdown_running() const;
    bool check_running() const;

    // Delay between check frames: max(16, round(1000 / fps)), 33 ms without a usable rate.
    static int check_interval_ms(std::optional<double> fps);

  Q_SIGNALS:
    // "OK" of an end card, or its countdown ran out: the window should close.
    void close_requested();

  private:
    QFrame* new_card(int radius, const char* border);
    void start_sending_animation();
    void start_check_animation(QVBoxLayout* layout, int above, int below);
    void add_countdown_bar(QVBoxLayout* layout, int below);
    void set_bar(int half_width);
    void clear_container();
    void show_container();

    QWidget* window_;
    QPointer<QFrame> container_;
    QTimer* sending_timer_;
    QTimer* countdown_timer_;
    QTimer* check_timer_;

    int ticks_ = 0;
    double main_angle_ = 0;
    double second_angle_ = 0;
    int remaining_ms_ = 0;
    int next_check_step_ = 0;
    QPointer<QFrame> card_;
    QPointer<QLabel> progress_label_;
    QPointer<QLabel> spinner_label_;
    QImage spinner_image_;
    QPointer<QLabel> check_label_;
    QImage check_image_;
    QPointer<QWidget> bar_left_;
    QPointer<QWidget> bar_right_;
    QImage no_internet_picture_;
    QImage phone_icon_;
};
