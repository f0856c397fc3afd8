#pragma once
// Paths of this checkout and its build that tests and benchmarks use: fixture folders, programs of
// the build. Each program defines the ones it needs in one small source of its own
// (kesta_test_paths, cmake/KestaTargets.cmake), so that no other object holds a path of the
// checkout and the compiler cache serves them to every checkout of the same sources.

namespace kesta::test_paths {

extern const char* const source_dir; // the checkout's top folder
extern const char* const cull_test_pack;
extern const char* const cull_helper_testpack;
extern const char* const cull_tiny_models;
extern const char* const fake_cull_helper;
extern const char* const cull_helper;
extern const char* const url_table;
extern const char* const url_oracle;
extern const char* const card_fuse;
extern const char* const plugin_origins;
extern const char* const mcp_golden;
extern const char* const mcp_program;
extern const char* const dorsk_fake;

} // namespace kesta::test_paths

#define KESTA_SOURCE_DIR (::kesta::test_paths::source_dir)
#define KESTA_CULL_TEST_PACK (::kesta::test_paths::cull_test_pack)
#define KESTA_CULL_HELPER_TESTPACK (::kesta::test_paths::cull_helper_testpack)
#define KESTA_CULL_TINY_MODELS (::kesta::test_paths::cull_tiny_models)
#define KESTA_FAKE_CULL_HELPER (::kesta::test_paths::fake_cull_helper)
#define KESTA_CULL_HELPER (::kesta::test_paths::cull_helper)
#define KESTA_URL_TABLE (::kesta::test_paths::url_table)
#define KESTA_URL_ORACLE (::kesta::test_paths::url_oracle)
#define KESTA_CARD_FUSE (::kesta::test_paths::card_fuse)
#define KESTA_PLUGIN_ORIGINS (::kesta::test_paths::plugin_origins)
#define KESTA_MCP_GOLDEN (::kesta::test_paths::mcp_golden)
#define KESTA_MCP_PROGRAM (::kesta::test_paths::mcp_program)
#define KESTA_DORSK_FAKE (::kesta::test_paths::dorsk_fake)
