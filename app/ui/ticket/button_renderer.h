#pragma once
// Turns the distributor's button records into clickable buttons (ActionButton): caption with a
// pictogram, colour and hover colour, an optional small image kept in the icon cache and brought
// by a worker, and one of three layouts.
#include <QImage>
#include <QObject>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "ui/theme.h"
#include "ui/ticket/action_button.h"

class ConfigManager;
class QPushButton;
class QWidget;

class ButtonRenderer : public QObject {
    Q_OBJECT

  public:
    // Font Awesome names shown as a character before the caption (keys in lower case).
    static const std::map<std::string, std::string>& fa_fallback();
    static constexpr const char* DEFAULT_ICON = "\u25b6";
    static constexpr const char* DEFAULT_COLOUR = theme::TEXT_SECONDARY;
    static constexpr const char* HOVER_FALLBACK = theme::NEUTRAL_HOVER;
    static constexpr int IMAGE_SIZE = ActionButton::IMAGE_SIZE;

    explicit ButtonRenderer(std::shared_ptr<ConfigManager> config, double download_timeout_s = 8,
                            QObject* parent = nullptr);

    // Creates one button per record inside `container` (which gets a new layout) and returns
    // them in record order. A click emits `clicked` with the record as it was passed in.
    std::vector<QPushButton*> render_buttons(QWidget* container,
                                             const std::vector<records::ActionButton>& buttons,
                                             bool vertical = false, int columns = 1,
                                             bool odd_last_right = false);

    // Grid cell (row, column) of record `index` among `count`.
    static std::pair<int, int> grid_cell(int index, int count, int columns, bool odd_last_right);
    // The button's label, else "Action".
    static std::string label(const records::ActionButton& button);
    // Pictogram, two spaces and the label; the label alone without pictogram.
    static std::string caption(const records::ActionButton& button);
    // The record's colour, DEFAULT_COLOR when absent.
    static std::string colour(const records::ActionButton& button);
    // Each component 30 darker, HOVER_FALLBACK when the text cannot be read as #RRGGBB.
    static std::string safe_hover(const std::string& colour);
    static std::string icon_text(const records::ActionButton& button);
    // Cache file name for an image URL: the SHA-256 of the whole (trimmed) URL in hex, ".img".
    static std::string cache_file_name(const std::string& url);
    // Cached file for the URL, downloading it first when needed; nullopt on any failure.
    std::optional<std::filesystem::path> download_if_needed(const std::string& url);
    // 18 x 18 image for an "image" record; a null image when there is none.
    QImage image_for_button(const records::ActionButton& button);

    // Sets the record's image on the button once a worker has it (nothing for other records).
    void show_icon_when_ready(QPushButton* button, const records::ActionButton& record) const;

    // Images loaded so far; kept for the renderer's life since the buttons show them.
    const std::vector<QImage>& images() const { return images_; }

  Q_SIGNALS:
    // One of the rendered buttons was clicked.
    void clicked(const records::ActionButton& button);

  private:
    std::shared_ptr<ConfigManager> config_;
    double timeout_s_;
    std::vector<QImage> images_;
};
