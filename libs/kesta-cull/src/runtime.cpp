/*
 * Loads the ONNX Runtime shared library once per process and puts owning handles and text errors
 * around its C API. init_runtime has to come first: it decides the one shared state, and the
 * functions that make or use sessions and tensors fetch the API table from it through ready_state,
 * so called too early they return an error. build_session walks the candidate providers, giving
 * each a spec that create_session expands into a plan of options, applies and loads; SessionPool
 * keeps the spec that succeeded to make more sessions. Names, tensors, shapes and run results
 * follow one pattern: call, turn a status into text, return an owner or a copy.
 */
#include "kesta/cull/runtime.hpp"

#include "kesta/base/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <dlfcn.h>
#include <sys/stat.h>

namespace kesta::cull::ml::runtime {

namespace {

constexpr std::string_view kTarget = "kesta_cull::ml::runtime";

// The level below ORT_ENABLE_ALL; the header in use predates its name.
constexpr std::int64_t kLayoutOptimisation = 3;

// A failed load uses up the flag as well, because load_library reports failure in the state it
// returns; a later call does not try again.
std::once_flag g_once;
RuntimeState g_state;
// Published once the state is decided, so a reader never sees a half-made state.
std::atomic<const RuntimeState*> g_decided{nullptr};
const RuntimeState g_undecided{};

// Changed through detail::count_session and read at exit, where a live session keeps the
// environment from being released under it.
std::atomic<std::size_t> g_live_sessions{0};

// Registered once the library has made its environment, so it runs before the library's own exit
// work: the environment's thread is stopped while everything it reads still exists.
void release_env_at_exit() {
    if (g_live_sessions.load() != 0 || !g_state.env)
        return;
    // The pointer is cleared before the release call starts, so the state never holds a released
    // environment.
    g_state.api->ReleaseEnv(std::exchange(g_state.env, nullptr));
}

// The loader owns the text and may overwrite it on its next call, so it is copied at once. Reading
// it also clears it; the fallback serves when no error is pending.
std::string loader_text(const char* fallback) {
    const char* e = ::dlerror();
    return e ? std::string(e) : std::string(fallback);
}

// The one-time body of init_runtime.
RuntimeState load_library(const std::filesystem::path& path) {
    RuntimeState out;
    // Failed from the start, so each early return below needs only its text, and the status turns
    // Ready once everything has worked.
    out.status = RuntimeState::Status::Failed;
    struct stat st{};
    // stat follows links, so a link to a regular file passes, while a folder or a missing path
    // gets this plain message instead of the loader's.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.failure = fmt::format("ONNX Runtime library not found: {}", path.native());
        return out;
    }
    // Kept open for the life of the process: sessions and the environment live in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes a library with an unresolved function fail here, with the loader's text,
    // rather than in the middle of a later call.
    if (!handle) {
        out.failure = loader_text("dlopen failed");
        return out;
    }
    ::dlerror();
    using GetApiBase = const OrtApiBase* (*)();
    // Any older loader error was cleared just above, so text read after a null result belongs to
    // this lookup.
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    if (!get_base) {
        out.failure = loader_text("OrtGetApiBase not found");
        return out;
    }
    const OrtApiBase* base = get_base();
    // A library older than the header returns null for this version. Going on would mean calling
    // through a table that lacks entries the code was built against.
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
        out.failure =
            fmt::format("ONNX Runtime {} does not offer API version {}",
                        base && base->GetVersionString ? base->GetVersionString() : "?", ORT_API_VERSION);
        return out;
    }
    OrtEnv* env = nullptr;
    if (OrtStatus* s = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kesta-cull", &env)) {
        // The message belongs to the status, so it is copied before the status is released.
        out.failure = api->GetErrorMessage(s);
        api->ReleaseStatus(s);
        return out;
    }
    out.status = RuntimeState::Status::Ready;
    out.api = api;
    out.env = env;
    // Exit handlers run in reverse order of registration, so this one also runs before the
    // destructor of g_state, which was built at start-up. It is registered on success alone, when
    // there is an environment to release.
    std::atexit(release_env_at_exit);
    return out;
}

// The runtime's text for a failed call, or none; the status is released either way.
std::optional<std::string> failed(const OrtApi* api, OrtStatus* status) {
    // The C API reports success as a null status.
    if (!status)
        return std::nullopt;
    // The owner releases the status on leaving the function, after the returned string has copied
    // its text.
    Status owned(api, status);
    return std::string(api->GetErrorMessage(status));
}

// The ready state, or the text a session creation fails with.
Result<const RuntimeState*, std::string> ready_state() {
    // Works as the gate for the calls below: they get the API table from here or pass this text
    // on. After a failed load each of them repeats the original cause.
    const RuntimeState& s = runtime_state();
    switch (s.status) {
    case RuntimeState::Status::Undecided:
        return fail(MlError::runtime("ONNX Runtime not loaded (init_runtime was not called)").display());
    case RuntimeState::Status::Failed:
        return fail(MlError::runtime("cannot initialise ONNX Runtime: " + s.failure).display());
    case RuntimeState::Status::Ready:
        break;
    }
    // The pointer stays usable for the rest of the process, since the state is static and is
    // written once before it is published.
    return &s;
}

// Asks for the count and then for each name by index, so the result keeps the model's own order,
// which positions in a run can rely on. The flag picks the input or the output half of the API.
Result<std::vector<std::string>, std::string> names_of(const Session& session, bool inputs) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtAllocator* allocator = nullptr;
    if (auto e = failed(api, api->GetAllocatorWithDefaultOptions(&allocator)))
        return fail(std::move(*e));
    std::size_t count = 0;
    if (auto e = failed(api, inputs ? api->SessionGetInputCount(session.get(), &count)
                                    : api->SessionGetOutputCount(session.get(), &count)))
        return fail(std::move(*e));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto e = failed(api, inputs ? api->SessionGetInputName(session.get(), i, allocator, &name)
                                        : api->SessionGetOutputName(session.get(), i, allocator, &name)))
            return fail(std::move(*e));
        // The library allocated this text with the default allocator, so it is copied and then
        // given back to that same allocator. A failure to free is dropped, as the name is already
        // copied.
        out.emplace_back(name);
        (void)failed(api, api->AllocatorFree(allocator, name));
    }
    return out;
}

// The tensor borrows the caller's buffer without copying it, so the buffer must stay in place for
// as long as the Value is used. The size is passed in bytes: a float shape of 1x3x2x2 needs 12
// elements, or 48 bytes.
template <class T>
Result<Value, std::string> tensor_of(const MemoryInfo& memory, std::span<T> data,
                                     std::span<const std::int64_t> shape, ONNXTensorElementDataType type) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtValue* value = nullptr;
    if (auto e = failed(api, api->CreateTensorWithDataAsOrtValue(memory.get(), data.data(), data.size_bytes(),
                                                                 shape.data(), shape.size(), type, &value)))
        return fail(std::move(*e));
    return Value(api, value);
}

} // namespace

// Calls have to pair up: a missing decrement would keep the environment from being released at
// exit, and a missing increment could release it under a live session.
void detail::count_session(bool made) {
    if (made)
        g_live_sessions.fetch_add(1);
    else
        g_live_sessions.fetch_sub(1);
}

// The acquire load pairs with the release store in init_runtime, so a thread that sees the pointer
// also sees the finished state behind it. It never waits for a load in progress; until that ends
// the caller gets the undecided state.
const RuntimeState& runtime_state() {
    const RuntimeState* s = g_decided.load(std::memory_order_acquire);
    return s ? *s : g_undecided;
}

// The first call decides for the whole process. Callers that arrive during the load wait for it,
// and later ones get the same outcome even if they pass another path.
Result<void, MlError> init_runtime(const std::filesystem::path& library) {
    std::call_once(g_once, [&] {
        g_state = load_library(library);
        g_decided.store(&g_state, std::memory_order_release);
    });
    const RuntimeState& s = runtime_state();
    if (s.status == RuntimeState::Status::Ready)
        return {};
    return fail(MlError::runtime("cannot initialise ONNX Runtime: " + s.failure));
}

// The container lets several sessions share one set of prepacked weights instead of each holding
// its own. It must outlive the sessions that use it, hence the shared ownership.
Result<std::shared_ptr<PrepackedWeights>, std::string> make_prepacked_weights() {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtPrepackedWeightsContainer* container = nullptr;
    if (auto e = failed(api, api->CreatePrepackedWeightsContainer(&container)))
        return fail(std::move(*e));
    return std::make_shared<PrepackedWeights>(api, container);
}

std::string_view display_name(ExecutionProvider provider) {
    switch (provider) {
    case ExecutionProvider::Cpu:
        return "CPU";
    case ExecutionProvider::CoreMl:
        return "CoreML";
    case ExecutionProvider::DirectMl:
        return "DirectML";
    case ExecutionProvider::Cuda:
        return "CUDA";
    }
    // Reached only by a value outside the enumerators.
    return "CPU";
}

// Describes the options as plain data without touching the library; create_session applies them in
// this order. DirectMl with 4 threads, no container and two overrides gives eight entries: level,
// intra 4, inter 1, no spinning, memory pattern off, sequential and the two dimensions.
std::vector<SessionOption> session_option_plan(const SessionSpec& spec, bool with_container) {
    using K = SessionOption::Kind;
    // Zero would let the library choose a thread count by itself, so zero and negative settings
    // become 1.
    const std::int64_t threads = std::max<std::int64_t>(spec.threads, 1);
    std::vector<SessionOption> plan{
        {K::OptimizationLevel, kLayoutOptimisation, {}, {}},
        {K::IntraThreads, threads, {}, {}},
        {K::InterThreads, 1, {}, {}},
    };
    // Idle workers that spin would only take the processor from the other sessions.
    if (threads > 1)
        plan.push_back({K::ConfigEntry, 0, "session.intra_op.allow_spinning", "0"});
    plan.push_back({K::MemoryPatternOff, 0, {}, {}});
    // DirectML needs sequential execution with the memory pattern off; the second is already in
    // the plan for every provider.
    if (spec.provider == ExecutionProvider::DirectMl)
        plan.push_back({K::Sequential, 0, {}, {}});
    if (with_container)
        plan.push_back({K::Prepacked, 0, {}, {}});
    // Each override fixes a dimension that the model leaves symbolic, found by its name.
    for (const auto& [name, value] : spec.free_dimension_overrides)
        plan.push_back({K::FreeDimension, value, name, {}});
    return plan;
}

// Bytes passed by the caller win over spec.source. Without them the source is either shared bytes
// in memory or a path, and each route has a form with and one without the container.
Result<Session, std::string> create_session(const SessionSpec& spec,
                                            std::optional<std::span<const std::uint8_t>> bytes,
                                            const PrepackedWeights* prepacked) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtSessionOptions* raw = nullptr;
    if (auto e = failed(api, api->CreateSessionOptions(&raw)))
        return fail(std::move(*e));
    // Takes ownership at once, so the early returns in the loop release the options. The raw
    // pointer stays valid for the calls below because this owner lives to the end of the function.
    SessionOptions options(api, raw);
    using K = SessionOption::Kind;
    for (const auto& o : session_option_plan(spec, prepacked != nullptr)) {
        // Null means success, so a kind that makes no call passes the check after the switch.
        OrtStatus* status = nullptr;
        switch (o.kind) {
        case K::OptimizationLevel:
            status =
                api->SetSessionGraphOptimizationLevel(raw, static_cast<GraphOptimizationLevel>(o.number));
            break;
        case K::IntraThreads:
            status = api->SetIntraOpNumThreads(raw, static_cast<int>(o.number));
            break;
        case K::InterThreads:
            status = api->SetInterOpNumThreads(raw, static_cast<int>(o.number));
            break;
        case K::ConfigEntry:
            status = api->AddSessionConfigEntry(raw, o.key.c_str(), o.value.c_str());
            break;
        case K::MemoryPatternOff:
            status = api->DisableMemPattern(raw);
            break;
        case K::Sequential:
            status = api->SetSessionExecutionMode(raw, ORT_SEQUENTIAL);
            break;
        case K::Prepacked:
            break; // taken by the creation call below
        case K::FreeDimension:
            status = api->AddFreeDimensionOverrideByName(raw, o.key.c_str(), o.number);
            break;
        }
        if (auto e = failed(api, status))
            return fail(std::move(*e));
    }

    OrtPrepackedWeightsContainer* container = prepacked ? prepacked->get() : nullptr;
    OrtSession* session = nullptr;
    OrtStatus* status = nullptr;
    // Writes to the outer status and session by reference, so that one check after the branches
    // covers every way of creating.
    auto from_memory = [&](std::span<const std::uint8_t> data) {
        status = container
                     ? api->CreateSessionFromArrayWithPrepackedWeightsContainer(
                           (*state)->env, data.data(), data.size(), raw, container, &session)
                     : api->CreateSessionFromArray((*state)->env, data.data(), data.size(), raw, &session);
    };
    if (bytes) {
        from_memory(*bytes);
    } else if (const auto* shared = std::get_if<ModelBytes>(&spec.source)) {
        // A null pointer becomes an empty span instead of being dereferenced.
        from_memory(*shared ? std::span<const std::uint8_t>(**shared) : std::span<const std::uint8_t>());
    } else {
        const auto& path = std::get<std::filesystem::path>(spec.source);
        struct stat st{};
        // Checked first so that a missing model gives a message with its path, and the library is
        // not called.
        if (::stat(path.c_str(), &st) != 0)
            return fail(fmt::format("File at `{}` does not exist", path.native()));
        status = container ? api->CreateSessionWithPrepackedWeightsContainer((*state)->env, path.c_str(), raw,
                                                                             container, &session)
                           : api->CreateSession((*state)->env, path.c_str(), raw, &session);
    }
    if (auto e = failed(api, status))
        return fail(std::move(*e));
    return Session(api, session);
}

// Tries the candidates in order and returns the first session made, with the spec that made it.
// Earlier failures reach only the log; if none succeeds, the error carries the last one. An empty
// list without the CPU fallback returns the initial text.
Result<BuiltSession, MlError> build_session(std::string_view name, ModelSource source,
                                            std::optional<std::span<const std::uint8_t>> bytes,
                                            const SessionSettings& settings) {
    std::string last = "no execution provider";
    std::vector<ExecutionProvider> candidates = settings.providers;
    if (settings.cpu_fallback)
        candidates.push_back(ExecutionProvider::Cpu);
    bool tried_cpu = false;
    for (const ExecutionProvider provider : candidates) {
        // The fallback may repeat a CPU entry already in the list: CoreMl, Cpu plus the fallback
        // gives three candidates, and the third is skipped.
        if (provider == ExecutionProvider::Cpu) {
            if (tried_cpu)
                continue;
            tried_cpu = true;
        }
        // The source is copied, not moved, because the next candidate needs it if this one fails.
        SessionSpec spec{std::string(name), source, provider, settings.threads,
                         settings.free_dimension_overrides};
        // The shared container goes to CPU sessions alone; the pool's factory below keeps the same
        // rule.
        const PrepackedWeights* container =
            provider == ExecutionProvider::Cpu ? settings.prepacked.get() : nullptr;
        auto made = create_session(spec, bytes, container);
        if (made) {
            log::info(kTarget, "cull-ml: {} on {}", name, display_name(provider));
            return BuiltSession{std::move(*made), std::move(spec)};
        }
        log::warn(kTarget, "cull-ml: {}: {} unavailable ({}), falling back", name, display_name(provider),
                  made.error());
        // Moved out only now, as the warning above still had to print it.
        last = std::move(made.error());
    }
    return fail(MlError::runtime(fmt::format("{}: {}", name, last)));
}

// Describes the kind of memory a buffer lives in, for tensor_over to pass on; no tensor memory is
// allocated here.
Result<MemoryInfo, std::string> cpu_memory_info() {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtMemoryInfo* info = nullptr;
    if (auto e = failed(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info)))
        return fail(std::move(*e));
    return MemoryInfo(api, info);
}

// The element tag must agree with the span's type, since the library sees only a raw address. One
// overload for each type keeps the two together.
Result<Value, std::string> tensor_over(const MemoryInfo& memory, std::span<float> data,
                                       std::span<const std::int64_t> shape) {
    return tensor_of(memory, data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Result<Value, std::string> tensor_over(const MemoryInfo& memory, std::span<std::int64_t> data,
                                       std::span<const std::int64_t> shape) {
    return tensor_of(memory, data, shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

Result<std::vector<std::string>, std::string> input_names(const Session& session) {
    return names_of(session, true);
}

Result<std::vector<std::string>, std::string> output_names(const Session& session) {
    return names_of(session, false);
}

// Collects the raw pointers the C call expects. They point into the caller's strings and values,
// which must stay unchanged until the call returns.
Result<std::vector<Value>, std::string> run(const Session& session, std::span<const std::string> input_names,
                                            std::span<const Value> inputs,
                                            std::span<const std::string> output_names) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    std::vector<const char*> in_names, out_names;
    std::vector<const OrtValue*> in_values;
    for (const auto& n : input_names)
        in_names.push_back(n.c_str());
    for (const auto& v : inputs)
        in_values.push_back(v.get());
    for (const auto& n : output_names)
        out_names.push_back(n.c_str());
    // A null slot asks the library to allocate that output itself.
    std::vector<OrtValue*> raw(out_names.size(), nullptr);
    // With unequal lengths only the leading pairs are passed: 3 names and 2 values give 2, so
    // neither array is read past its end.
    const std::size_t in_count = std::min(in_names.size(), in_values.size());
    if (auto e = failed(api, api->Run(session.get(), nullptr, in_names.data(), in_values.data(), in_count,
                                      out_names.data(), out_names.size(), raw.data())))
        return fail(std::move(*e));
    std::vector<Value> out;
    out.reserve(raw.size());
    // Each output now gets an owner, in the order of output_names.
    for (OrtValue* v : raw)
        out.emplace_back(api, v);
    return out;
}

// Asks for the rank first, to size the vector that the second call fills. A scalar has rank 0 and
// gives an empty shape.
Result<std::vector<std::int64_t>, std::string> tensor_shape(const Value& value) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto e = failed(api, api->GetTensorTypeAndShape(value.get(), &info)))
        return fail(std::move(*e));
    Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo> owned(api, info);
    std::size_t rank = 0;
    if (auto e = failed(api, api->GetDimensionsCount(info, &rank)))
        return fail(std::move(*e));
    std::vector<std::int64_t> dims(rank);
    if (auto e = failed(api, api->GetDimensions(info, dims.data(), rank)))
        return fail(std::move(*e));
    return dims;
}

// Returns a view into the tensor, not a copy, so it must not be used after the Value is gone. The
// element type is checked before the cast, as other data would be misread as floats.
Result<std::span<const float>, std::string> float_data(const Value& value) {
    auto state = ready_state();
    if (!state)
        return fail(std::move(state.error()));
    const OrtApi* api = (*state)->api;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto e = failed(api, api->GetTensorTypeAndShape(value.get(), &info)))
        return fail(std::move(*e));
    Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo> owned(api, info);
    ONNXTensorElementDataType type{};
    std::size_t count = 0;
    if (auto e = failed(api, api->GetTensorElementType(info, &type)))
        return fail(std::move(*e));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return fail(std::string("tensor is not f32"));
    // The count is the product of the dimensions: a 1x512 tensor gives 512.
    if (auto e = failed(api, api->GetTensorShapeElementCount(info, &count)))
        return fail(std::move(*e));
    void* data = nullptr;
    if (auto e = failed(api, api->GetTensorMutableData(value.get(), &data)))
        return fail(std::move(*e));
    return std::span<const float>(static_cast<const float*>(data), count);
}

// The base is initialised before spec_, so its name and the factory's copy of the spec are taken
// while first.spec is still whole; it is moved out last. The factory's shared pointer keeps the
// container alive while the pool can still create sessions.
SessionPool::SessionPool(BuiltSession first, std::shared_ptr<const PrepackedWeights> prepacked,
                         std::size_t limit)
    : BasicSessionPool<Session>(first.spec.name, std::move(first.session), limit,
                                [spec = first.spec, prepacked]() -> Result<Session, std::string> {
                                    const PrepackedWeights* container =
                                        spec.provider == ExecutionProvider::Cpu ? prepacked.get() : nullptr;
                                    // No bytes are passed, so further sessions load from the
                                    // spec's own source, which must still be available then.
                                    return create_session(spec, std::nullopt, container);
                                }),
      spec_(std::move(first.spec)) {}

} // namespace kesta::cull::ml::runtime
