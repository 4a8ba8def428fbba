#include "service/ticket_result.h"

TicketResult parse_ticket_answer(const values::Json& answer) {
    TicketResult result;
    result.answered = true;
    result.success = values::truthy(values::field(answer, "success"));
    result.error = values::as_text(values::field(answer, "error"));
    result.ticket_id = values::first_text(answer, {"ticket_id", "activity_id"});
    const bool has_flag = answer.is_object() && answer.contains("screenshot_attached");
    result.screenshot_attached = !has_flag || values::truthy(answer["screenshot_attached"]);
    result.screenshot_error = values::as_text(values::field(answer, "screenshot_error"));
    return result;
}

TicketResult ticket_failure(std::string error, bool unreachable) {
    TicketResult result;
    result.error = std::move(error);
    result.unreachable = unreachable;
    return result;
}
