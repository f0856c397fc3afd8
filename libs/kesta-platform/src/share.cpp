/*
 * Opens the given files read-only and hands their descriptors to the desktop portal over the
 * session bus, which is asked to compose an e-mail with them attached. The descriptors travel in a
 * list beside the message, while the message itself carries their indexes into that list. Files
 * that cannot be opened are skipped without a report, so success means that at least one was
 * passed on. The call blocks its thread until the portal answers or the timeout runs out.
 */
#include "kesta/platform/share.hpp"

#include "gio_ptr.hpp"

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <unistd.h>

namespace kesta::platform {

namespace {

constexpr int kCallTimeoutMs = 10'000;

} // namespace

Result<void, std::string> share_by_email(std::span<const std::filesystem::path> files) {
    std::unique_ptr<GUnixFDList, gio::ObjectUnref> fds(g_unix_fd_list_new());
    GVariantBuilder handles;
    g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
    int attached = 0;
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The list keeps a duplicate of its own.
        const int index = g_unix_fd_list_append(fds.get(), fd, nullptr);
        ::close(fd);
        if (index < 0)
            continue;
        // An "h" value is the position in the descriptor list, not the descriptor number.
        g_variant_builder_add(&handles, "h", index);
        ++attached;
    }
    if (attached == 0) {
        g_variant_builder_clear(&handles);
        return fail(std::string("no file could be opened"));
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "attachment_fds", g_variant_builder_end(&handles));

    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, gio::ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        gio::ErrorPtr err(raw);
        // The options already own the handles here and no message has taken them yet, so they are
        // released by hand.
        g_variant_builder_clear(&options);
        return fail(gio::message_of(raw, "no session bus"));
    }
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Email", "ComposeEmail", g_variant_new("(sa{sv})", "", &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, fds.get(), nullptr, nullptr, &raw);
    gio::ErrorPtr err(raw);
    if (!reply)
        return fail(gio::message_of(raw, "the portal refused the e-mail"));
    g_variant_unref(reply);
    return {};
}

} // namespace kesta::platform
