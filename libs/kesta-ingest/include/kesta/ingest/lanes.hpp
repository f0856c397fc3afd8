#pragma once
// Moving the bytes of one file: the names a copy lives under on its way into place.
#include <string>
#include <string_view>

#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::engine {

// "." + file name + "." + tag + ".zelvik-part" beside `path`: the same card always writes the same
// final name through the same temporary, so a stale one of an interrupted run is found again.
std::string temp_name(std::string_view tag, const std::string& path);

// A free name beside `path`: stem "_" n (n = 2..99,999) and the extension, claimed in the run's
// `taken` under its lock, so two workers never pick the same one, whatever the letter case. A name
// is free when its lower-cased form is neither claimed nor a listed entry of the folder and
// nothing stands under it (links not followed). `path` itself when every number is taken.
std::string free_name(RunState& state, const std::string& path);

} // namespace kesta::ingest::engine
