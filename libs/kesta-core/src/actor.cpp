#include "kesta/core/actor.hpp"

#include "kesta/base/utf8.hpp"

namespace kesta::core {

namespace {

// Empty from the thread's start; holds a text only while a scope runs on this thread.
thread_local std::optional<std::string> t_actor;

} // namespace

std::string current_actor() {
    return t_actor ? *t_actor : std::string("local");
}

std::optional<std::string> ActorScope::enter(std::string_view actor) {
    std::string_view trimmed = utf8::trim(actor);
    std::optional<std::string> next(trimmed.empty() ? std::string("local") : std::string(trimmed));
    t_actor.swap(next);
    return next;
}

ActorScope::Restore::~Restore() {
    t_actor = std::move(previous_);
}

} // namespace kesta::core
