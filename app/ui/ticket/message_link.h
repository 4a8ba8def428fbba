#pragma once
// The link button of a distributor message (banner and dialog) opens its target in the default
// browser. Only http and https links are opened: a message is outside input and must not start
// local programs or open files.
#include <functional>
#include <string>

class QUrl;

// True when `url` is an http(s) link and was handed to the browser.
bool open_message_link(const std::string& url);
// Tests replace the browser; an empty function restores it.
void set_link_opener_for_tests(std::function<void(const QUrl&)> opener);
