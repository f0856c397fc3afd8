/*
 * Serves the client's feedback, notes and regions out of the library as command answers. The
 * Record specialisations fix the field names the interface sees, and the argument structs do the
 * same for what it sends. Each handler gives dorsk_cmd::library_body its argument type and a
 * lambda that works on the library through the core::dorsk store functions. The two commands about
 * a single item ask cmd::item_hidden first and answer empty for a hidden one. No state is kept
 * here between calls: the handlers share only the feature, which registration captures by
 * reference.
 */
#include "dorsk/dorsk_feedback.hpp"

#include "dorsk/dorsk.hpp"
#include "road/contract.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/dorsk/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::json {

// The specialisations run from the innermost record outwards: region, request, photo, feedback. A
// specialisation has to be declared before anything would instantiate its template, so a new
// nested record belongs above the one that holds it.
template <>
struct Record<core::dorsk::DorskFeedbackRegion> {
    using R = core::dorsk::DorskFeedbackRegion;
    static constexpr std::string_view name = "DorskFeedbackRegion";
    static constexpr auto fields = StaticList{req("x", &R::x), req("y", &R::y), req("w", &R::w),
                                              req("h", &R::h), req("shape", &R::shape)};
};

template <>
struct Record<core::dorsk::DorskFeedbackRequest> {
    using R = core::dorsk::DorskFeedbackRequest;
    static constexpr std::string_view name = "DorskFeedbackRequest";
    // The member is is_new because new is a C++ keyword, while the interface reads the field as
    // "new". The region goes through opt, so a request may come without one.
    static constexpr auto fields =
        StaticList{req("key", &R::key),    req("text", &R::text), opt("region", &R::region),
                   req("atMs", &R::at_ms), req("done", &R::done), req("new", &R::is_new)};
};

template <>
struct Record<core::dorsk::DorskFeedbackPhoto> {
    using R = core::dorsk::DorskFeedbackPhoto;
    static constexpr std::string_view name = "DorskFeedbackPhoto";
    // The id is optional but the file name is not, so a reader must be ready for a photo that has
    // a name and no library item to open.
    static constexpr auto fields = StaticList{opt("itemId", &R::item_id), req("fileName", &R::file_name),
                                              req("hearted", &R::hearted), req("requests", &R::requests)};
};

template <>
struct Record<core::dorsk::DorskFeedback> {
    using R = core::dorsk::DorskFeedback;
    static constexpr std::string_view name = "DorskFeedback";
    static constexpr auto fields = StaticList{req("seq", &R::seq),
                                              opt("clientName", &R::client_name),
                                              req("submittedMs", &R::submitted_ms),
                                              req("generalNote", &R::general_note),
                                              req("generalNew", &R::general_new),
                                              req("photos", &R::photos)};
};

} // namespace kesta::json

namespace kesta::app {

namespace dorsk_feedback_args {
// Shared by dorsk_feedback and dorsk_feedback_seen, so a key added here changes the frame of both.
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
// The flag carries the wanted state and is handed on as it is, so one command both marks a request
// done (true) and takes the mark back (false).
struct Done {
    std::int64_t album_id = 0;
    std::string key;
    bool done = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &Done::album_id), cmd::key("key", &Done::key),
                          cmd::key("done", &Done::done)};
    }
};
struct Item {
    std::int64_t item_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("itemId", &Item::item_id)}; }
};
} // namespace dorsk_feedback_args

namespace {

// Declared below with an optional answer, so the interface must accept null as well as a record
// for an album.
void cmd_dorsk_feedback(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_feedback_args::Album>(
        call, f.library(),
        [](core::Library& lib, const auto& args) { return core::dorsk::dorsk_feedback(lib, args.album_id); });
}

void cmd_dorsk_feedback_done(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_feedback_args::Done>(
        call, f.library(), [](core::Library& lib, const auto& args) {
            return core::dorsk::dorsk_set_feedback_done(lib, args.album_id, args.key, args.done);
        });
}

// Marking as seen is a command of its own, apart from cmd_dorsk_feedback, so the interface chooses
// when to send it.
void cmd_dorsk_feedback_seen(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_feedback_args::Album>(
        call, f.library(), [](core::Library& lib, const auto& args) {
            return core::dorsk::dorsk_mark_feedback_seen(lib, args.album_id);
        });
}

// The store function gets the library and nothing else, so the answer is not narrowed to an album.
// It is a plain list of ids; the notes themselves come from dorsk_item_notes.
void cmd_dorsk_noted_items(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<NoArgs>(call, f.library(), [](core::Library& lib, const auto&) {
        return core::dorsk::dorsk_noted_items(lib);
    });
}

// An item in a closed virtual-folder lock answers as an unknown one: no notes, no regions.
void cmd_dorsk_item_notes(const DorskFeature& f, CommandCall& call) {
    // The return type is written out because the lambda returns both a plain ItemNotes and
    // fail(...), from which no single type could be deduced.
    dorsk_cmd::library_body<dorsk_feedback_args::Item>(
        call, f.library(),
        [](core::Library& lib, const auto& args) -> Result<cloud::ItemNotes, core::CoreError> {
            cloud::ItemNotes out;
            // Tested before either read, so nothing of a hidden item is fetched. The empty record
            // goes back as a success: an error here would tell the caller that the item exists.
            if (cmd::item_hidden(lib, args.item_id))
                return out;
            auto notes = core::dorsk::dorsk_photo_notes(lib, args.item_id);
            if (!notes)
                return fail(std::move(notes.error()));
            auto regions = core::dorsk::dorsk_regions(lib, args.item_id);
            if (!regions)
                return fail(std::move(regions.error()));
            // Filled only after both reads have succeeded. If the regions fail, the caller gets
            // that error and not a record with the notes alone.
            out.notes = std::move(*notes);
            out.regions = std::move(*regions);
            return out;
        });
}

void cmd_dorsk_regions(const DorskFeature& f, CommandCall& call) {
    dorsk_cmd::library_body<dorsk_feedback_args::Item>(
        call, f.library(),
        [](core::Library& lib,
           const auto& args) -> Result<std::vector<core::dorsk::DorskRegionEntry>, core::CoreError> {
            // The same rule as in cmd_dorsk_item_notes: an empty list, just what an item without
            // regions gives, and no refusal.
            if (cmd::item_hidden(lib, args.item_id))
                return std::vector<core::dorsk::DorskRegionEntry>{};
            return core::dorsk::dorsk_regions(lib, args.item_id);
        });
}

} // namespace

// No refusal lists are declared, unlike the commands that need a paired studio. The lambdas hold a
// reference to f, so the feature must outlive the router's commands.
Result<void, std::string> register_dorsk_feedback_commands(CommandRouter& router,
                                                           const dorsk::DorskFeature& f) {
    return router.declare(
        Owner::Dorsk, {
                          command<dorsk_feedback_args::Album, std::optional<core::dorsk::DorskFeedback>>(
                              "dorsk_feedback", [&f](CommandCall& c) { cmd_dorsk_feedback(f, c); }),
                          command<dorsk_feedback_args::Done, void>(
                              "dorsk_feedback_done", [&f](CommandCall& c) { cmd_dorsk_feedback_done(f, c); }),
                          command<dorsk_feedback_args::Album, void>(
                              "dorsk_feedback_seen", [&f](CommandCall& c) { cmd_dorsk_feedback_seen(f, c); }),
                          command<NoArgs, std::vector<std::int64_t>>(
                              "dorsk_noted_items", [&f](CommandCall& c) { cmd_dorsk_noted_items(f, c); }),
                          command<dorsk_feedback_args::Item, cloud::ItemNotes>(
                              "dorsk_item_notes", [&f](CommandCall& c) { cmd_dorsk_item_notes(f, c); }),
                          command<dorsk_feedback_args::Item, std::vector<core::dorsk::DorskRegionEntry>>(
                              "dorsk_regions", [&f](CommandCall& c) { cmd_dorsk_regions(f, c); }),
                      });
}

} // namespace kesta::app
