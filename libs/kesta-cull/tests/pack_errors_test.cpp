/*
 * Pins the exact texts and codes of the errors that the pack and model code hand on. A table pairs
 * the PackError factories with their display text and code, then model errors are converted to
 * PackError, and last, messages for failed file operations are built from a std::error_code.
 * Callers can tell failures apart by the code, while the text carries the detail.
 */
#include "kesta/cull/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using kesta::cull::ml::MlError;
using namespace kesta::cull::pack;

// Codes are coarser than kinds of failure: an unsupported platform and an incomplete manifest
// entry both give "cull-unsupported".
TEST(PackErrors, DisplayAndCode) {
    struct Case {
        PackError error;
        const char* display;
        const char* code;
    };
    const Case cases[] = {
        {PackError::cancelled(), "cancelled", "cancelled"},
        {PackError::unsupported("linux-riscv64"), "no AI culling runtime for this computer (linux-riscv64)",
         "cull-unsupported"},
        {PackError::download("timed out"), "download failed: timed out", "cull-pack-offline"},
        {PackError::damaged("face_detection_yunet_2023mar.onnx.gz"),
         "downloaded file is damaged: face_detection_yunet_2023mar.onnx.gz", "cull-pack-damaged"},
        {PackError::incomplete("a.onnx"), "manifest entry a.onnx incomplete (run scripts/cull-pack.py)",
         "cull-unsupported"},
        {PackError::other("as it is"), "as it is", "cull-pack-failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.code(), c.code) << c.display;
    }
    // A cancelled error carries no text; its display is a fixed word.
    EXPECT_TRUE(PackError::cancelled().text.empty());
}

TEST(PackErrors, ModelErrorsAndTheirConversion) {
    EXPECT_EQ(MlError::missing_file("a.onnx").display(), "model file missing: a.onnx");
    EXPECT_EQ(MlError::checksum_mismatch("a.onnx").display(), "model checksum mismatch for a.onnx");
    EXPECT_EQ(MlError::runtime("x").to_string(), "onnx runtime error: x");

    // The conversion keeps the whole display text, prefix included, but not the model error's
    // kind. Every model error checked here ends up as Other.
    const auto p = PackError::from(MlError::runtime("x"));
    EXPECT_EQ(p.kind, PackError::Kind::Other);
    EXPECT_EQ(p.display(), "onnx runtime error: x");
    EXPECT_EQ(p.code(), "cull-pack-failed");
    EXPECT_EQ(PackError::from(MlError::missing_file("a")).display(), "model file missing: a");
}

TEST(PackErrors, FileMessages) {
    // EACCES is 13 on Linux. The number and the system's wording both appear in the message.
    const std::error_code denied(EACCES, std::generic_category());
    const auto w = write_error("/data/cull-pack/a.onnx.part", denied);
    EXPECT_EQ(w.kind, PackError::Kind::Other);
    EXPECT_EQ(w.display(), "cannot write /data/cull-pack/a.onnx.part: Permission denied (os error 13)");
    EXPECT_EQ(file_error(FileAction::Create, "/p", denied).display(),
              "cannot create /p: Permission denied (os error 13)");
    EXPECT_EQ(file_error(FileAction::Remove, "/p", denied).display(),
              "cannot remove /p: Permission denied (os error 13)");
    EXPECT_EQ(file_error(FileAction::Save, "/p", denied).display(),
              "cannot save /p: Permission denied (os error 13)");
}

} // namespace
