// Host time of programming: a 1 MiB main-controller image streamed through ProgramFlash and
// the VISA layer to a meter that answers at once (ManualClock, no block time), once to the
// virtual meter and once to a bare echo instrument that shows the cost of the program and the
// VISA layer alone. Erasing between runs is not timed. Target: at most 5 us per 264-byte
// block, and no allocation per block on the program's side (allocs_per_block: the flash
// protocol, the VISA layer and the progress; what the meter model allocates below the
// instrument connection, keeping every message it received, is meter_allocs_per_block). The
// "WithProgress" runs do the same with a progress listener that formats what the window
// shows, on a clock that reads the wall time as the program does. Every group runs in the
// one process, each from the updater's state of a fresh start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "link/flash_progress.h"
#include "link/flash_protocol.h"
#include "link/instrument_session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/visa/backend.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tests/support/scripted_services.h"
#include "tools/package_builder.h"

namespace {
uint64_t s_allocations = 0;       // the host's
uint64_t s_meterAllocations = 0;  // made while the meter model has the call
bool s_inMeter = false;
}  // namespace

// Counts every allocation of the process, so the benchmark can report allocations per block.
// Not inlined: GCC takes an inlined free() behind operator delete for a mismatched pair.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++(s_inMeter ? s_meterAllocations : s_allocations);
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

constexpr size_t kFirmwareBytes = 1 << 20;
constexpr int kMode = 2;
constexpr int64_t kBlocks = kFirmwareBytes / 256;

// An instrument that answers "*idn?" from its update mode and every other message with a
// status word that has every erase and program bit set. Allocates nothing per message.
class EchoConnection final : public InstrumentConnection {
  public:
    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written, ViUInt32) override {
        static constexpr std::string_view kIdentify = "*idn?\n";
        static constexpr std::string_view kUpdateReply =
            "Tessal,TDM-3065 update,BENCH,01.20-05-01\n";
        static constexpr unsigned char kAllBits[4] = {0x33, 0x03, 0, 0};
        std::string_view message(reinterpret_cast<const char*>(bytes), count);
        if (message == "L0") {
            pending_ = {};
        } else if (message == kIdentify) {
            pending_ = kUpdateReply;
        } else {
            pending_ = std::string_view(reinterpret_cast<const char*>(kAllBits), 4);
        }
        *written = count;
        return VI_SUCCESS;
    }
    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32) override {
        if (pending_.empty()) return VI_ERROR_TMO;
        size_t take = std::min<size_t>(count, pending_.size());
        std::memcpy(buffer, pending_.data(), take);
        *received = static_cast<ViUInt32>(take);
        pending_ = {};
        return VI_SUCCESS;
    }

  private:
    std::string_view pending_;
};

class EchoBackend final : public InstrumentBackend {
  public:
    std::vector<std::string> List() override { return {"USB0::0x5453::0x4D31::BENCH::INSTR"}; }
    ViStatus Open(const std::string&, std::unique_ptr<InstrumentConnection>* connection) override {
        *connection = std::make_unique<EchoConnection>();
        return VI_SUCCESS;
    }
};

// Marks the calls below the VISA layer as the meter's, so their allocations are told apart
// from the host's.
class MeterSide final : public InstrumentBackend {
  public:
    explicit MeterSide(std::shared_ptr<InstrumentBackend> meter) : meter_(std::move(meter)) {}
    std::vector<std::string> List() override { return meter_->List(); }
    ViStatus Open(const std::string& name,
                  std::unique_ptr<InstrumentConnection>* connection) override {
        std::unique_ptr<InstrumentConnection> inner;
        ViStatus status = meter_->Open(name, &inner);
        if (status == VI_SUCCESS) *connection = std::make_unique<Connection>(std::move(inner));
        return status;
    }

  private:
    struct InMeter {
        InMeter() { s_inMeter = true; }
        ~InMeter() { s_inMeter = false; }
    };
    class Connection final : public InstrumentConnection {
      public:
        explicit Connection(std::unique_ptr<InstrumentConnection> inner)
            : inner_(std::move(inner)) {}
        ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                       ViUInt32 timeoutMs) override {
            InMeter meter;
            return inner_->Write(bytes, count, written, timeoutMs);
        }
        ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received,
                      ViUInt32 timeoutMs) override {
            InMeter meter;
            return inner_->Read(buffer, count, received, timeoutMs);
        }
        ViStatus WriteThenRead(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                               ViStatus* writeStatus, ViByte* buffer, ViUInt32 capacity,
                               ViUInt32* received, ViUInt32 timeoutMs) override {
            InMeter meter;
            return inner_->WriteThenRead(bytes, count, written, writeStatus, buffer, capacity,
                                         received, timeoutMs);
        }

      private:
        std::unique_ptr<InstrumentConnection> inner_;
    };

    std::shared_ptr<InstrumentBackend> meter_;
};

// The wall time, as the program reads it for its progress; waits pass at once.
class WallClock final : public Clock {
  public:
    uint64_t NowMs() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
               slept_;
    }
    void SleepMs(uint32_t ms) override { slept_ += ms; }

  private:
    uint64_t slept_ = 0;
};

// Builds the texts the window shows for each report, as UpdateProgress does.
class FormattingListener final : public FlashProgressListener {
  public:
    void Erasing(int) override {}
    void Programming(const FlashProgress& progress) override {
        text_.Format("Image %d: %lld/%lld blocks, %d%%, %lld ms left", 1,
                     static_cast<long long>(progress.blocksDone),
                     static_cast<long long>(progress.blocksTotal), progress.Percent(),
                     static_cast<long long>(progress.msLeft));
        benchmark::DoNotOptimize(text_.GetString());
        ++reports;
    }
    int64_t reports = 0;

  private:
    CString text_;
};

// Clock, console and the image in g_imageBuf for the length of one benchmark;
// with `progress`, a listener on the wall clock.
class Bench {
  public:
    explicit Bench(bool progress = false) {
        if (progress) {
            SetClock(&wallClock_);
            SetFlashProgressListener(&listener_);
        } else {
            SetClock(&clock_);
        }
        SetConsoleBackend(&console_);
        // As a fresh process: no meter chosen by an earlier group.
        ResetUpdaterState();
        ImageRecipe recipe;
        recipe.targetMode = kMode;
        recipe.firmware.resize(kFirmwareBytes);
        for (size_t i = 0; i < kFirmwareBytes; ++i)
            recipe.firmware[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
        Bytes image = BuildImage(recipe);
        std::memcpy(g_imageBuf, image.data(), image.size());
        imageSize_ = static_cast<int32_t>(image.size());
    }
    ~Bench() {
        SetFlashProgressListener(nullptr);
        visa::UseBackend(nullptr);
        SetConsoleBackend(nullptr);
        SetClock(nullptr);
    }

    // Programs the image once; counts the allocations made meanwhile.
    bool Program() {
        uint64_t before = s_allocations, meterBefore = s_meterAllocations;
        bool ok = ProgramFlash(kMode, imageSize_);
        allocations_ += s_allocations - before;
        meterAllocations_ += s_meterAllocations - meterBefore;
        return ok;
    }

    void Report(benchmark::State& state) const {
        int64_t blocks = state.iterations() * kBlocks;
        state.SetItemsProcessed(blocks);
        state.counters["host_time_per_block"] = benchmark::Counter(
            static_cast<double>(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["allocs_per_block"] =
            blocks ? static_cast<double>(allocations_) / static_cast<double>(blocks) : 0.0;
        state.counters["meter_allocs_per_block"] =
            blocks ? static_cast<double>(meterAllocations_) / static_cast<double>(blocks) : 0.0;
        state.counters["progress_reports"] = static_cast<double>(listener_.reports);
    }

  private:
    ManualClock clock_;
    WallClock wallClock_;
    FormattingListener listener_;
    NullConsole console_;
    int32_t imageSize_ = 0;
    uint64_t allocations_ = 0;
    uint64_t meterAllocations_ = 0;
};

// In milliseconds; with repetitions, the minimum beside Google Benchmark's mean and median.
void Timed(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

bool Connect(std::shared_ptr<InstrumentBackend> backend) {
    visa::UseBackend(std::make_shared<MeterSide>(std::move(backend)));
    return OpenUsbtmc() && EraseFlash(kMode) && (g_statusWord & 0x100);
}

void BM_ProgramToVirtualMeter(benchmark::State& state, bool progress) {
    Bench bench(progress);
    MeterSettings settings;
    settings.startInUpdateMode = true;
    for (auto _ : state) {
        // A fresh meter for every run: the meter keeps every message it received.
        state.PauseTiming();
        bool ready =
            Connect(std::make_shared<SimBackend>(std::make_shared<VirtualMeter>(settings)));
        state.ResumeTiming();
        if (!ready || !bench.Program()) {
            state.SkipWithError("programming failed");
            break;
        }
    }
    bench.Report(state);
}
BENCHMARK_CAPTURE(BM_ProgramToVirtualMeter, , false)->Apply(Timed);
BENCHMARK_CAPTURE(BM_ProgramToVirtualMeter, WithProgress, true)->Apply(Timed);

void BM_ProgramToEchoInstrument(benchmark::State& state, bool progress) {
    Bench bench(progress);
    if (!Connect(std::make_shared<EchoBackend>())) state.SkipWithError("no echo instrument");
    for (auto _ : state) {
        if (!bench.Program()) {
            state.SkipWithError("programming failed");
            break;
        }
    }
    bench.Report(state);
}
BENCHMARK_CAPTURE(BM_ProgramToEchoInstrument, , false)->Apply(Timed);
BENCHMARK_CAPTURE(BM_ProgramToEchoInstrument, WithProgress, true)->Apply(Timed);

}  // namespace

BENCHMARK_MAIN();
