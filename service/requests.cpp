/*
 * Wraps the inline requestHead() as an ordinary function, so both build identical heads.
 */
#include "service/requests.h"

vorn::message createRequest(unsigned int requesterId, unsigned int handler, unsigned int command) {
    return requestHead(requesterId, handler, command);
}
