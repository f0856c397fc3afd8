#pragma once
// ONNX Runtime as the culling models use it. The library is never linked: init_runtime opens the
// checked copy that load_runtime_copy writes, once per process, and everything else goes through
// the function table it hands out. Sessions are made with one fixed set of options; a model's
// further sessions come from its pool, which lends each to one borrower at a time.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"

#include <onnxruntime_c_api.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::cull::ml::runtime {

// The process's one decision about ONNX Runtime, made by the first init_runtime and kept until
// the process ends: the library is never unloaded and a failure is never retried. The environment
// runs a thread of its own; it is released when the process exits, before the library's own objects
// are destroyed (that thread would read them after they are gone), unless a session still lives.
struct RuntimeState {
    enum class Status : std::uint8_t { Undecided, Ready, Failed };
    Status status = Status::Undecided;
    const OrtApi* api = nullptr; // ready
    OrtEnv* env = nullptr;       // ready: the environment "kesta-cull", released at exit (below)
    std::string failure;         // failed: the loader's or the runtime's text
};

// The state as it stands; never waits, so it reads undecided while the first load still runs.
const RuntimeState& runtime_state();

// Loads the library at the path unless the state is decided; callers that arrive while the first
// load runs wait for it. A failed state answers "cannot initialise ONNX Runtime: <text>" whatever
// path a later call gives.
Result<void, MlError> init_runtime(const std::filesystem::path& library);

// An owned ONNX Runtime object, released through the table that made it.
template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    Owned(const OrtApi* api, T* p) : api_(api), p_(p) {}
    Owned(Owned&& o) noexcept : api_(o.api_), p_(std::exchange(o.p_, nullptr)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            api_ = o.api_;
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_)
            (api_->*Release)(std::exchange(p_, nullptr));
    }

private:
    const OrtApi* api_ = nullptr;
    T* p_ = nullptr;
};

using Status = Owned<OrtStatus, &OrtApi::ReleaseStatus>;
using SessionOptions = Owned<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>;

namespace detail {
// Counts the sessions alive in the process, which keep the environment at exit.
void count_session(bool made);
} // namespace detail

// An owned session, counted while it lives.
class Session {
public:
    Session() = default;
    Session(const OrtApi* api, OrtSession* p) : owned_(api, p) {
        if (owned_)
            detail::count_session(true);
    }
    Session(Session&&) noexcept = default;
    Session& operator=(Session&& o) noexcept {
        if (this != &o) {
            reset();
            owned_ = std::move(o.owned_);
        }
        return *this;
    }
    ~Session() { reset(); }

    OrtSession* get() const { return owned_.get(); }
    explicit operator bool() const { return static_cast<bool>(owned_); }
    void reset() {
        if (owned_) {
            owned_.reset();
            detail::count_session(false);
        }
    }

private:
    Owned<OrtSession, &OrtApi::ReleaseSession> owned_;
};
using PrepackedWeights = Owned<OrtPrepackedWeightsContainer, &OrtApi::ReleasePrepackedWeightsContainer>;
using MemoryInfo = Owned<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>;
using Value = Owned<OrtValue, &OrtApi::ReleaseValue>;

// A new container for weights that sessions of one model pre-pack once and share.
Result<std::shared_ptr<PrepackedWeights>, std::string> make_prepacked_weights();

enum class ExecutionProvider : std::uint8_t { Cpu = 0, CoreMl = 1, DirectMl = 2, Cuda = 3 };
// "CPU", "CoreML", "DirectML", "CUDA": the names log lines show.
std::string_view display_name(ExecutionProvider provider);

using FreeDimensionOverrides = std::vector<std::pair<std::string, std::int64_t>>;

// What the caller of build_session asks for.
struct SessionSettings {
    std::vector<ExecutionProvider> providers; // in order of preference
    bool cpu_fallback = false;                // "CPU" after the list
    std::uint32_t threads = 1;                // intra-operator threads per session; 0 counts as 1
    FreeDimensionOverrides free_dimension_overrides;
    std::shared_ptr<const PrepackedWeights> prepacked;
};

// The verified (possibly patched) bytes of a model, shared by every session made from them.
using ModelBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using ModelSource = std::variant<ModelBytes, std::filesystem::path>;

// What a pool keeps to make more sessions of a model like its first.
struct SessionSpec {
    std::string name; // the model's label in messages ("yunet")
    ModelSource source;
    ExecutionProvider provider = ExecutionProvider::Cpu;
    std::uint32_t threads = 1;
    FreeDimensionOverrides free_dimension_overrides;
};

struct BuiltSession {
    Session session;
    SessionSpec spec;
};

// One session option, in the order create_session sets them.
struct SessionOption {
    enum class Kind : std::uint8_t {
        OptimizationLevel, // number: 3 (ORT_ENABLE_LAYOUT)
        IntraThreads,      // number
        InterThreads,      // number
        ConfigEntry,       // key = value
        MemoryPatternOff,
        Sequential,    // ORT_SEQUENTIAL
        Prepacked,     // the shared container takes part in the creation
        FreeDimension, // key = number
    };
    Kind kind = Kind::OptimizationLevel;
    std::int64_t number = 0;
    std::string key;
    std::string value;
    friend bool operator==(const SessionOption&, const SessionOption&) = default;
};

// The options of a session of this spec, with or without a shared container.
std::vector<SessionOption> session_option_plan(const SessionSpec& spec, bool with_container);

// One session of `spec`, from `bytes` when given, else from its source. Fails with the
// runtime's own text, or with the display text of the runtime state's failure.
Result<Session, std::string> create_session(const SessionSpec& spec,
                                            std::optional<std::span<const std::uint8_t>> bytes,
                                            const PrepackedWeights* prepacked);

// The first session of a model: each provider of the list in turn, then "CPU" with the fallback
// (never twice), each failure logged before the next is tried.
Result<BuiltSession, MlError> build_session(std::string_view name, ModelSource source,
                                            std::optional<std::span<const std::uint8_t>> bytes,
                                            const SessionSettings& settings);

// Running a session over the caller's buffers.
Result<MemoryInfo, std::string> cpu_memory_info();
// A tensor over `data`, which must outlive it; f32 and i64 elements.
Result<Value, std::string> tensor_over(const MemoryInfo& memory, std::span<float> data,
                                       std::span<const std::int64_t> shape);
Result<Value, std::string> tensor_over(const MemoryInfo& memory, std::span<std::int64_t> data,
                                       std::span<const std::int64_t> shape);
Result<std::vector<std::string>, std::string> input_names(const Session& session);
Result<std::vector<std::string>, std::string> output_names(const Session& session);
// The outputs named, in that order.
Result<std::vector<Value>, std::string> run(const Session& session, std::span<const std::string> input_names,
                                            std::span<const Value> inputs,
                                            std::span<const std::string> output_names);
Result<std::vector<std::int64_t>, std::string> tensor_shape(const Value& value);
// The f32 elements of an output tensor (its shape's product of them).
Result<std::span<const float>, std::string> float_data(const Value& value);

// A model's sessions, lent one at a time: the last one returned goes out first, and a new one is
// made (outside the lock) only while every existing one is busy and fewer than `limit` exist;
// beyond that borrowers wait. Sessions are never discarded while the pool lives. `S` and the
// maker are parameters so that the rules can be seen with a fake session.
template <class S>
class BasicSessionPool {
public:
    using Maker = std::function<Result<S, std::string>()>;

    BasicSessionPool(std::string name, S first, std::size_t limit, Maker make)
        : name_(std::move(name)), limit_(limit == 0 ? 1 : limit), make_(std::move(make)) {
        free_.push_back(std::move(first));
    }
    BasicSessionPool(const BasicSessionPool&) = delete;
    BasicSessionPool& operator=(const BasicSessionPool&) = delete;

    // A lent session; it goes back to the pool when the guard ends, on every path.
    class Guard {
    public:
        Guard(Guard&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), session_(std::move(o.session_)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (pool_)
                pool_->give_back(std::move(*session_));
        }
        S& session() { return *session_; }
        S* operator->() { return &*session_; }

    private:
        friend class BasicSessionPool;
        Guard(BasicSessionPool* pool, S session) : pool_(pool), session_(std::move(session)) {}
        BasicSessionPool* pool_;
        std::optional<S> session_;
    };

    Result<Guard, MlError> acquire() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!free_.empty()) {
                S s = std::move(free_.back());
                free_.pop_back();
                return Guard(this, std::move(s));
            }
            if (created_ < limit_) {
                ++created_;
                lock.unlock();
                auto made = make_();
                if (made)
                    return Guard(this, std::move(*made));
                lock.lock();
                --created_;
                lock.unlock();
                // The slot is free again: someone waiting may make a session of its own.
                available_.notify_one();
                return fail(MlError::runtime(name_ + ": " + made.error()));
            }
            ++waiting_;
            available_.wait(lock);
            --waiting_;
        }
    }

    // Runs `work(session)` with a lent session and answers its result; a failed acquisition is
    // answered instead and the work does not run. A work that answers a Result<T, MlError> has
    // it passed through; any other result R comes back as Result<R, MlError>.
    template <class F>
    auto with(F&& work) {
        using R = std::invoke_result_t<F, S&>;
        using Out = std::conditional_t<is_ml_result<R>::value, R, Result<R, MlError>>;
        auto guard = acquire();
        if (!guard)
            return Out(std::unexpect, std::move(guard.error()));
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(work)(guard->session());
            return Out();
        } else {
            return Out(std::forward<F>(work)(guard->session()));
        }
    }

    const std::string& name() const { return name_; }
    std::size_t limit() const { return limit_; }
    std::size_t created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }
    std::size_t idle() const {
        std::lock_guard lock(mutex_);
        return free_.size();
    }
    // Borrowers waiting for a session now.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    template <class R>
    struct is_ml_result : std::false_type {};
    template <class T>
    struct is_ml_result<Result<T, MlError>> : std::true_type {};

    void give_back(S session) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(session));
        }
        available_.notify_one();
    }

    const std::string name_;
    const std::size_t limit_;
    const Maker make_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<S> free_; // top = back
    std::size_t created_ = 1;
    std::size_t waiting_ = 0;
};

// The pool of one model's ONNX Runtime sessions: further sessions come from the session spec, with the
// shared container only for "CPU".
class SessionPool : public BasicSessionPool<Session> {
public:
    SessionPool(BuiltSession first, std::shared_ptr<const PrepackedWeights> prepacked, std::size_t limit);
    const SessionSpec& spec() const { return spec_; }

private:
    SessionSpec spec_;
};

} // namespace kesta::cull::ml::runtime
