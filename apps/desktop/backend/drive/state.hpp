#pragma once
// The Google Drive export's state, the Drive feature's own: the composition makes it and hands it
// to the feature, nothing else holds it.
#include "road/client_seams.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace kesta::cloud {
class DriveClient;
} // namespace kesta::cloud

namespace kesta::app {

// Four parts, each behind its own lock held only for a few steps. The client lock is held while
// the client is built, so concurrent first calls build one; the only nesting is sign_in_mu before
// upload_mu. Shared values outlive their slot: a sign-in or an upload that holds the client or its
// flag keeps them after the slot is emptied. The operations live in drive/drive_state.cpp.
struct Drive {
    // Held by the upload job while it adds a history entry.
    std::mutex history_lock;

    std::mutex client_mu;
    std::shared_ptr<cloud::DriveClient> cached_client;

    // Present exactly while a sign-in is pending, or an upload runs.
    std::mutex sign_in_mu;
    std::shared_ptr<std::atomic<bool>> sign_in_cancel;
    // The pending sign-in has refused a redirect of the browser (its state did not match).
    bool sign_in_refused = false;
    std::mutex upload_mu;
    std::shared_ptr<std::atomic<bool>> upload_cancel;

    // How the client is put together (read as it is built, under client_mu).
    DriveClientSeams parts;
};

} // namespace kesta::app
