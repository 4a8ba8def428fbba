/*
 * Turns a service answer, or the lack of one, into the flat TicketResult that the submission code
 * branches on.
 */
#include "service/ticket_result.h"

TicketResult parse_ticket_answer(const json_fields::Json& answer) {
    TicketResult result;
    result.answered = true;
    result.success = json_fields::truthy(json_fields::field(answer, "success"));
    result.error = json_fields::as_text(json_fields::field(answer, "error"));
    result.ticket_id = json_fields::first_text(answer, {"ticket_id", "activity_id"});
    // An answer without the flag counts as attached, so only an explicit falsy value reports a
    // missing screenshot.
    const bool has_flag = answer.is_object() && answer.contains("screenshot_attached");
    result.screenshot_attached = !has_flag || json_fields::truthy(answer["screenshot_attached"]);
    result.screenshot_error = json_fields::as_text(json_fields::field(answer, "screenshot_error"));
    return result;
}

TicketResult ticket_failure(std::string error, ErrorKind kind) {
    TicketResult result;
    result.error = std::move(error);
    // Other kinds leave both flags false.
    result.unreachable = kind == ErrorKind::Unreachable;
    result.unconfirmed = kind == ErrorKind::Unconfirmed;
    return result;
}
