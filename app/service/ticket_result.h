#pragma once
// What the service answered to one request (a ticket, an activity, a generic request), read
// once from its answer.
#include <string>

#include "core/json_fields.h"
#include "core/result.h"

struct TicketResult {
    bool answered = false;     // the service sent an answer, a refusal included
    bool unreachable = false;  // no attempt reached the service: it never saw the request
    bool unconfirmed = false;  // an attempt went out unanswered: it may have been carried out
    bool success = false;
    std::string error;                // the answer's `error`, or why no answer came
    std::string ticket_id;            // `ticket_id`, else `activity_id`, as text
    bool screenshot_attached = true;  // false only when the answer says so
    std::string screenshot_error;
};

// The result of an answer object.
TicketResult parse_ticket_answer(const json_fields::Json& answer);
// A request that got no answer: `error` says why, `kind` whether it may have arrived.
TicketResult ticket_failure(std::string error, ErrorKind kind = ErrorKind::Failed);
