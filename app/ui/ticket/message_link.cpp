/*
 * Opens a message's link on the desktop, or through the replacement set for tests, once
 * web_url::parse has accepted it; a refused link returns false and reaches neither.
 */
#include "ui/ticket/message_link.h"

#include <QDesktopServices>
#include <QUrl>
#include <mutex>
#include <optional>

#include "core/web_url.h"

namespace {

std::mutex g_opener_mutex;
std::function<void(const QUrl&)> g_opener;

}  // namespace

bool open_message_link(const std::string& url) {
    const std::optional<QUrl> parsed = web_url::parse(url);
    if (!parsed) return false;
    const QUrl& target = *parsed;
    std::function<void(const QUrl&)> opener;
    {
        std::lock_guard lock(g_opener_mutex);
        // Copied under the lock and called after its release: an opener that sets a new opener
        // would otherwise lock this non-recursive mutex twice.
        opener = g_opener;
    }
    if (opener)
        opener(target);
    else
        QDesktopServices::openUrl(target);
    return true;
}

void set_link_opener_for_tests(std::function<void(const QUrl&)> opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}
