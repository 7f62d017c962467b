/*
 * Caches the library's transform plans and the large-length twiddle tables per thread and per
 * direction. plan_for, batch_plan and table_for each pick the calling thread's forward or inverse
 * Planner, which looks up plans by length and kind and tables by length and tag. On a miss it
 * builds the plan under the single process-wide planner lock, or fills the table, and evicts the
 * least recently used entry. One counter per planner stamps both plans and tables, and eviction
 * follows those stamps. WorkBuffer owns library-allocated storage, used both for scratch and for
 * the batch plans' planning buffers.
 */
#include "fft/plans.hpp"


#include <array>
#include <mutex>
#include <new>
#include <utility>

#include "core/assertions.hpp"

namespace trevask::fft {

namespace {

// Guards every call into the library's planner (making and destroying plans).
std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}


// Every kind is a one-dimensional guru64 problem planned with FFTW_ESTIMATE; callers hold
// planner_lock around it.
fftw_plan make_plan(std::size_t n, Kind kind, double* in, double* out) {
  fftw_iodim64 dim{static_cast<std::ptrdiff_t>(n), 1, 1};
  const unsigned base = FFTW_ESTIMATE;
  switch (kind) {
    case Kind::RealToComplex:
      return fftw_plan_guru64_dft_r2c(1, &dim, 0, nullptr, in, reinterpret_cast<fftw_complex*>(out),
                                      base | FFTW_PRESERVE_INPUT);
    case Kind::ComplexForward:
    case Kind::ComplexBackward:
      return fftw_plan_guru64_dft(1, &dim, 0, nullptr, reinterpret_cast<fftw_complex*>(in),
                                  reinterpret_cast<fftw_complex*>(out),
                                  kind == Kind::ComplexForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                  base | FFTW_PRESERVE_INPUT);
    case Kind::ComplexToReal:
      return fftw_plan_guru64_dft_c2r(1, &dim, 0, nullptr, reinterpret_cast<fftw_complex*>(in), out,
                                      base | FFTW_DESTROY_INPUT);
    case Kind::BatchForward:
    case Kind::BatchBackward: {
      const auto count = static_cast<std::ptrdiff_t>(kBatch);
      // For n = 1024 the input value j of sequence b is read at complex element j * 8 + b and
      // written at b * 1028 + j.
      fftw_iodim64 along{static_cast<std::ptrdiff_t>(n), count, 1};
      fftw_iodim64 across{count, 1, static_cast<std::ptrdiff_t>(batch_stride(n))};
      return fftw_plan_guru64_dft(1, &along, 1, &across, reinterpret_cast<fftw_complex*>(in),
                                  reinterpret_cast<fftw_complex*>(out),
                                  kind == Kind::BatchForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                  base | FFTW_DESTROY_INPUT);
    }
  }
  // Reached only for a value outside the enumerators; get turns the null plan into std::bad_alloc.
  return nullptr;
}

// One direction's plans on one thread, least recently used dropped first, and the
// twiddle tables of its large lengths.
class Planner {
 public:
  Planner() = default;
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  // Destroying plans goes through the library's planner, so the lock is taken, but only when there
  // are plans to destroy.
  ~Planner() {
    if (count_ == 0) return;
    std::lock_guard<std::mutex> g(planner_lock());
    for (std::size_t i = 0; i < count_; ++i) fftw_destroy_plan(slots_[i].plan);
  }

  // A linear scan over the count_ filled slots that takes no lock; a hit refreshes its stamp, so
  // eviction passes it over.
  fftw_plan find(std::size_t n, Kind kind) {
    for (std::size_t i = 0; i < count_; ++i) {
      Slot& s = slots_[i];
      if (s.n == n && s.kind == kind) {
        s.used = ++clock_;
        return s.plan;
      }
    }
    return nullptr;
  }

  fftw_plan get(std::size_t n, Kind kind, double* in, double* out) {
    // The lookup runs before locking, so cache hits never wait on other threads' planning.
    if (fftw_plan p = find(n, kind)) return p;
    std::lock_guard<std::mutex> g(planner_lock());
    fftw_plan p = make_plan(n, kind, in, out);
    // A failed plan leaves the slots and count_ unchanged.
    if (!p) throw std::bad_alloc();
    std::size_t at = count_;
    // Full: the slot with the smallest stamp is reused, and its old plan is destroyed while the
    // lock is still held.
    if (count_ == slots_.size()) {
      at = 0;
      for (std::size_t i = 1; i < count_; ++i)
        if (slots_[i].used < slots_[at].used) at = i;
      fftw_destroy_plan(slots_[at].plan);
    } else {
      ++count_;
    }
    slots_[at] = Slot{n, kind, p, ++clock_};
    return p;
  }

  Table table(std::size_t n, unsigned tag, bool forward, std::size_t size,
              void (*fill)(double*, std::size_t, bool, Interrupt&), Interrupt& interrupt) {
    for (TableSlot& t : tables_) {
      if (t.table && t.n == n && t.tag == tag) {
        t.used = ++clock_;
        return t.table;
      }
    }
    // The fill runs before anything is stored, so a fill that throws leaves the tables as they
    // were.
    auto made = std::make_shared<Buffer>(Buffer::uninit(size));
    fill(made->data(), n, forward, interrupt);
    // Such a table is not stored: it lives only as long as the caller holds it.
    if (size > kTableBytes / sizeof(double)) return made;  // for this call only
    // the new table in the least recently used slot, then the oldest others
    // dropped while the tables hold more than kTableBytes
    TableSlot* at = &tables_[0];
    // The first empty slot is taken if there is one; otherwise the slot with the smallest stamp is
    // taken.
    for (TableSlot& t : tables_) {
      if (!t.table) {
        at = &t;
        break;
      }
      if (t.used < at->used) at = &t;
    }
    *at = TableSlot{n, tag, Table(std::move(made)), ++clock_};
    // For example, a new 64 MiB table next to 24 MiB already kept gives 88 MiB over the 80 MiB
    // budget, so the oldest other tables are dropped until the total fits. The new table itself is
    // never dropped.
    for (;;) {
      std::size_t bytes = 0;
      TableSlot* oldest = nullptr;
      for (TableSlot& t : tables_) {
        if (!t.table) continue;
        bytes += t.table->size() * sizeof(double);
        if (&t != at && (!oldest || t.used < oldest->used)) oldest = &t;
      }
      if (bytes <= kTableBytes || !oldest) break;
      *oldest = TableSlot{};
    }
    return at->table;
  }

 private:
  struct Slot {
    std::size_t n;
    Kind kind;
    fftw_plan plan;
    std::uint64_t used;
  };
  std::array<Slot, kPlansPerDirection> slots_{};
  std::size_t count_ = 0;
  // A single clock for plans and tables gives every stamp a distinct, increasing value.
  std::uint64_t clock_ = 0;

  struct TableSlot {
    std::size_t n = 0;
    unsigned tag = 0;
    Table table;
    std::uint64_t used = 0;
  };
  std::array<TableSlot, kTablesPerDirection> tables_{};
};

thread_local Planner forward_planner;
thread_local Planner inverse_planner;

}  // namespace

fftw_plan plan_for(std::size_t n, Kind kind, double* in, double* out) {
  TV_ASSERT(n >= 1 && in != out && aligned(in) && aligned(out));
  // The direction, not the kind, selects the planner, so the two planners never share a plan.
  const bool forward = kind == Kind::RealToComplex || kind == Kind::ComplexForward || kind == Kind::BatchForward;
  Planner& p = forward ? forward_planner : inverse_planner;
  return p.get(n, kind, in, out);
}

fftw_plan batch_plan(std::size_t n, bool forward) {
  TV_ASSERT(n >= 1);
  Planner& p = forward ? forward_planner : inverse_planner;
  const Kind kind = forward ? Kind::BatchForward : Kind::BatchBackward;
  // Checking first means the scratch buffers below are allocated only when a plan must be made.
  if (fftw_plan found = p.find(n, kind)) return found;
  // The sizes match the batch layouts: interleaved input, and output padded to batch_stride(n) per
  // sequence.
  WorkBuffer in(2 * n * kBatch), out(2 * batch_stride(n) * kBatch);
  return p.get(n, kind, in.data(), out.data());
}

Table table_for(std::size_t n, unsigned tag, bool forward, std::size_t size,
                void (*fill)(double* out, std::size_t n, bool forward, Interrupt& interrupt), Interrupt& interrupt) {
  Planner& p = forward ? forward_planner : inverse_planner;
  return p.table(n, tag, forward, size, fill, interrupt);
}

WorkBuffer::WorkBuffer(std::size_t n) {
  // This check keeps n * sizeof(double) from overflowing and keeps the byte count within
  // ptrdiff_t.
  if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double)) throw std::bad_alloc();
  p_ = static_cast<double*>(fftw_malloc(n * sizeof(double)));
  if (!p_) throw std::bad_alloc();
}

// The move assignment frees its own storage before taking the other's; the self-move check keeps
// that storage from being freed.
WorkBuffer& WorkBuffer::operator=(WorkBuffer&& o) noexcept {
  if (this != &o) {
    fftw_free(p_);
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}

// A fork waits until no plan is being made, so that a child gets the
// planner whole and the lock free.
void lock_planner_for_fork() noexcept { planner_lock().lock(); }
void unlock_planner_after_fork() noexcept { planner_lock().unlock(); }

}  // namespace trevask::fft
