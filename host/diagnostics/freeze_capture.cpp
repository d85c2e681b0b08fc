/*
 * Watches up to two threads' busy stretches and, once a stretch has run 400 ms while the app is
 * active, samples that thread's stack up to three times, 100 ms apart. At 2,000 ms it writes a
 * fixed-size record into one slot of a ring file, and when the stretch ends it rewrites that
 * record with the final figures. A one-shot timer on the serial fire queue drives FireCheck; ArmAt
 * keeps the earliest deadline, and a generation counter cancels stale timers. gWatchLock guards
 * the watched threads and is taken before gCaptureLock, which guards captures, the slot cursor and
 * the file. Sampling sends a real-time signal to the watched thread, whose handler stores its own
 * backtrace for the waiting sampler.
 */
#include "host/diagnostics/freeze_capture.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "host/consent_stamp.h"
#include "host/data_folders.h"
#include "host/diagnostics/instance.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace velto_freeze {
namespace {

// Index 0 is the main thread and 1 the js thread, matching kThreadNames.
constexpr int kPositions = 2;
constexpr int kSamples = 3;
// Frames kept per sample; FireCheck copies a VeltoStackSample's 24-entry frames array whole into
// Sample::frames.
constexpr int kFrames = 24;
// The file holds kSlots records of kSlotSize bytes each, 81,920 bytes in all, reused round-robin.
constexpr int kSlots = 20;
constexpr int kSlotSize = 4096;
// Ended captures kept for Annotate; the fifth ended capture overwrites the first.
constexpr int kKept = 4;
// The most app images the table holds; the value kImages also indexes the system range in ImageOf
// and in the used arrays.
constexpr int kImages = 6;
constexpr uint64_t kMs = 1'000'000;  // ticks per millisecond
// Thresholds in ticks: capture at 400 ms, write as frozen at 2,000 ms, and resample every 100 ms,
// so samples fall near 400, 500 and 600 ms.
constexpr uint64_t kCaptureAfter = 400 * kMs;
constexpr uint64_t kWriteAfter = 2000 * kMs;
constexpr uint64_t kSampleEvery = 100 * kMs;

const char* const kThreadNames[] = {"main", "js"};

// One stack sample: the first count entries of frames are valid, and state is RunState's code for
// the thread.
struct Sample {
  uint32_t count = 0;
  int32_t state = 0;
  uint64_t frames[kFrames] = {};
};

// Per-position state of one captured stretch, matched by stretch pointer and sequence. attempts
// counts sampling tries and samples the kept ones, so samples <= attempts <= kSamples. gcMs and
// gcCount stay -1 until the stretch ends, and durationMs > 0 marks a recovered record.
struct Capture {
  bool active = false;
  Stretch* stretch = nullptr;
  uint64_t sequence = 0;
  uint64_t startTicks = 0;
  double startedMs = 0;
  int32_t position = 0;
  int32_t attempts = 0;
  int32_t samples = 0;
  bool written = false;
  // File slot chosen when the capture starts, so the frozen and the recovered writes land in the
  // same 4,096 bytes.
  int32_t slot = 0;
  uint64_t id = 0;
  int32_t thermal = 0;
  double durationMs = 0;
  double inputWaitMs = 0;
  double gcMs = -1;
  double gcCount = -1;
  char activity[25] = {};
  char epoch[48] = {};
  Sample sample[kSamples];
};

// What Watch registered for a position; when the thread could not be prepared for sampling,
// watched is false and stretch is null.
struct WatchedThread {
  bool watched = false;
  VeltoSampledThread thread{};
  Stretch* stretch = nullptr;
};

// An app image's executable address range [start, end) and its build id as text.
struct Image {
  char name[32] = {};
  uint64_t start = 0, end = 0;
  char uuid[40] = {};
};

// Arming: the timer deadline under its own lock, busy stretches and active captures.
struct FreezeArming {
  std::mutex lock;
  uint64_t deadline = 0;
  // busy counts running stretches (Arm and Idle); captures counts active Capture entries.
  // DisarmIfIdle stops the timer only when both are zero.
  std::atomic<int32_t> busy{0};
  std::atomic<int32_t> captures{0};
};

std::once_flag gSetupOnce;
dispatch::Queue* gFire = nullptr;
dispatch::Queue* gWork = nullptr;
// Bumped by every SetTimer call; a scheduled check runs only if no later call has bumped it, which
// cancels stale timers.
std::atomic<uint64_t> gTimerGeneration{0};
FreezeArming gArming;

std::mutex gWatchLock;
WatchedThread gWatched[kPositions];
std::mutex gCaptureLock;
Capture gCaptures[kPositions];
// Ring of ended captures for Annotate; gKeptNext is the next entry to overwrite.
Capture gKept[kKept];
int gKeptNext = 0;
// Last freeze id handed out; OpenFile restores it from the file, so ids keep rising across runs.
uint64_t gSeq = 0;
// Slot the next new capture takes, advancing modulo kSlots.
int32_t gNextSlot = 0;
int gFile = -1;
// Shared format buffer, used only under gCaptureLock, so formatting a record allocates nothing.
char gRecord[kSlotSize];
// Set once the image table and the file are ready; FireCheck does nothing before then.
std::atomic<bool> gReady{false};
std::atomic<bool> gActive{false};
// Copied into each new capture's thermal field.
std::atomic<int32_t> gThermal{0};
std::function<void(const velto::Value&)> gEmit;  // work queue only

Image gImages[kImages];
int gImageCount = 0;
// One merged range covering every system library, filled by OnImage.
uint64_t gSystemStart = 0, gSystemEnd = 0;
std::vector<std::string>& ExtraNames() {
  // Allocated and never freed, so the list is never destroyed at exit.
  static auto* names = new std::vector<std::string>();
  return *names;
}

// ---- time

double WallMs() { return static_cast<double>(foundation::Clock::wallMillis()); }

// ---- the image table

void UuidText(const unsigned char* bytes, size_t n, char* out) {
  // Formats up to 16 bytes as lowercase hex in 8-4-4-4-12 groups; shorter ids are zero-padded and
  // longer ones cut at 16. The 36 characters plus terminator fit Image::uuid's 40 bytes.
  static const char* hex = "0123456789abcdef";
  unsigned char id[16] = {};
  std::memcpy(id, bytes, n < 16 ? n : 16);
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10; e.g. bytes 00 to 0f give
    // 00010203-0405-0607-0809-0a0b0c0d0e0f.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = hex[id[i] >> 4];
    out[at++] = hex[id[i] & 15];
  }
  out[at] = '\0';
}

// Exact match of an image's base name against a fixed list, plus names added by
// testing::AddImageName.
bool AppImageName(const std::string& name) {
  static const char* const kNames[] = {"Velto", "Velto.debug.dylib", "Chromium Framework", "hermes"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  for (const auto& n : ExtraNames()) {
    if (name == n) return true;
  }
  return false;
}

// dl_iterate_phdr callback, run once per loaded object. It finds the lowest load address, the end
// of the executable segments and any GNU build id note, then either widens the system range or
// records the object as an app image. It always returns 0 so that iteration continues.
int OnImage(struct dl_phdr_info* info, size_t, void*) {
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  // The main program reports an empty name, so its path is read from /proc/self/exe.
  if (path.empty()) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) path.assign(exe, static_cast<size_t>(n));
  }
  uint64_t low = UINT64_MAX, textEnd = 0;
  const unsigned char* buildId = nullptr;
  size_t buildIdSize = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    uint64_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      low = std::min<uint64_t>(low, start);
      // low is the lowest start of all loadable segments and textEnd the highest end of any
      // executable one, so the range runs from the image base to the end of its code.
      if (ph.p_flags & PF_X) textEnd = std::max<uint64_t>(textEnd, start + ph.p_memsz);
    } else if (ph.p_type == PT_NOTE) {
      const unsigned char* at = reinterpret_cast<const unsigned char*>(start);
      const unsigned char* end = at + ph.p_memsz;
      // Walks the note records. Name and descriptor are each padded to 4 bytes; e.g. n_namesz 4
      // stays 4 and n_namesz 5 becomes 8.
      while (at + sizeof(ElfW(Nhdr)) <= end) {
        const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
        const unsigned char* name = at + sizeof(ElfW(Nhdr));
        const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
          buildId = desc;
          buildIdSize = note->n_descsz;
        }
        at = desc + ((note->n_descsz + 3) & ~3u);
      }
    }
  }
  // Objects without a loadable or an executable segment are skipped.
  if (low == UINT64_MAX || textEnd == 0) return 0;
  // Objects under /usr/lib/, /lib/ or /lib64/ are merged into one range running from the lowest
  // start to the highest text end.
  bool system = path.rfind("/usr/lib/", 0) == 0 || path.rfind("/lib/", 0) == 0 || path.rfind("/lib64/", 0) == 0;
  if (system) {
    if (gSystemStart == 0 || low < gSystemStart) gSystemStart = low;
    gSystemEnd = std::max(gSystemEnd, textEnd);
    return 0;
  }
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // A name like libfoo.so becomes foo, so a shared library matches the same names as an
  // executable; a name like libfoo.so.1 keeps its full form.
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0 && base.rfind("lib", 0) == 0) {
    base = base.substr(3, base.size() - 6);
  }
  // Matching images past the sixth are dropped.
  if (!AppImageName(base) || gImageCount == kImages) return 0;
  Image& image = gImages[gImageCount++];
  std::snprintf(image.name, sizeof image.name, "%s", base.c_str());
  image.start = low;
  image.end = textEnd;
  if (buildId) UuidText(buildId, buildIdSize, image.uuid);
  return 0;
}

// The image a frame falls in: its index, kImages for the system range, -1 for none.
int ImageOf(uint64_t address, uint64_t& offset) {
  // App images are searched first, so an address inside both an app image and the system range
  // counts as the app's.
  for (int i = 0; i < gImageCount; ++i) {
    if (address >= gImages[i].start && address < gImages[i].end) {
      offset = address - gImages[i].start;
      return i;
    }
  }
  if (address >= gSystemStart && address < gSystemEnd) {
    offset = address - gSystemStart;
    return kImages;
  }
  offset = 0;
  return -1;
}

const char* ImageName(int index) { return index < 0 ? "other" : index == kImages ? "system" : gImages[index].name; }

// ---- the freezes file

std::string FreezeFolder() {
  // Uses the diagnostics data folder when one is set and non-empty; otherwise it uses a folder
  // named by the bundle identifier under application support.
  if (auto folder = velto_host::diagnostics::DataFolder(); folder && !folder->empty()) return *folder;
  return velto::files::joinPath(velto_host::ApplicationSupportDirectory(), velto_host::BundleIdentifier().value_or("Velto"));
}

// Appends without allocating; stops at the buffer's end.
struct Writer {
  char* buffer;
  size_t size;
  size_t length = 0;
  // Copies while at least one byte is left and keeps the buffer NUL-terminated, so length never
  // reaches size and overflowing text is dropped.
  void text(const char* s) {
    while (*s && length + 1 < size) buffer[length++] = *s++;
    buffer[length < size ? length : size - 1] = '\0';
  }
  // Digits come out last-first and are then reversed; e.g. 305 yields '5', '0', '3', then "305".
  // The do-while makes zero print as "0".
  void number(uint64_t v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    text(out);
  }
  void hex(uint64_t v) {
    char out[20];
    std::snprintf(out, sizeof out, "%llx", static_cast<unsigned long long>(v));
    text(out);
  }
};

// Rounds to the nearest whole number, and zero or negatives become 0; e.g. 449.6 gives 450.
uint64_t Whole(double v) { return v <= 0 ? 0 : static_cast<uint64_t>(std::llround(v)); }

// Formats the capture's record into gRecord (capture lock held).
void FormatRecord(const Capture& c) {
  // The record is plain text: a header line "freeze <id> <thread> frozen|recovered", one line per
  // field, one block per sample, one line per image the frames hit, then "end".
  Writer w{gRecord, sizeof gRecord};
  bool used[kImages + 1] = {};
  w.text("freeze ");
  w.number(c.id);
  w.text(" ");
  w.text(kThreadNames[c.position]);
  // Only StretchEnded sets durationMs, so zero marks a record written while the stretch still
  // runs; its duration then prints as the 2,000 ms write threshold.
  w.text(c.durationMs > 0 ? " recovered\n" : " frozen\n");
  w.text("started_ms ");
  w.number(Whole(c.startedMs));
  w.text("\nduration_ms ");
  w.number(c.durationMs > 0 ? Whole(c.durationMs) : 2000);
  w.text("\ninput_wait_ms ");
  w.number(Whole(c.inputWaitMs));
  w.text("\ngc_ms ");
  if (c.gcMs < 0) w.text("unknown");
  else w.number(Whole(c.gcMs));
  w.text("\nactivity ");
  w.text(c.activity[0] ? c.activity : "none");
  w.text("\nthermal ");
  w.number(c.thermal < 0 ? 0 : static_cast<uint64_t>(c.thermal));
  w.text("\n");
  for (int s = 0; s < c.samples; ++s) {
    // Sample blocks stop once 3,456 bytes are used, leaving 640 bytes of the slot for the image
    // lines and "end"; frame lines stop at the same mark.
    if (w.length > 3455) break;
    w.text("sample ");
    w.number(static_cast<uint64_t>(s + 1));
    w.text(" state ");
    w.number(c.sample[s].state < 0 ? 0 : static_cast<uint64_t>(c.sample[s].state));
    w.text("\n");
    for (uint32_t f = 0; f < c.sample[s].count && w.length < 3456; ++f) {
      uint64_t offset = 0;
      int image = ImageOf(c.sample[s].frames[f], offset);
      // used marks which app images get an image line below; the system index kImages never gets
      // one.
      if (image >= 0) used[image] = true;
      w.text("  ");
      w.text(ImageName(image));
      w.text(" +0x");
      w.hex(offset);
      w.text("\n");
    }
  }
  for (int i = 0; i < gImageCount; ++i) {
    if (!used[i]) continue;
    w.text("image ");
    w.text(gImages[i].name);
    w.text(" ");
    w.text(gImages[i].uuid);
    w.text("\n");
  }
  // Linux names no shared cache, so the system range has no identifier line.
  w.text("end\n");
  // Pads with spaces to a full slot ending in a newline, so each write replaces the whole old
  // record and records stay on 4,096-byte boundaries.
  size_t length = std::min<size_t>(w.length, kSlotSize - 1);
  std::memset(gRecord + length, ' ', kSlotSize - 1 - length);
  gRecord[kSlotSize - 1] = '\n';
}

// Overwrites the capture's slot in one positioned write, and the write's result is ignored. The
// caller holds gCaptureLock, because gRecord and gFile are shared.
void WriteSlot(const Capture& c) {
  if (gFile < 0) return;
  FormatRecord(c);
  ssize_t n = pwrite(gFile, gRecord, kSlotSize, static_cast<off_t>(c.slot) * kSlotSize);
  (void)n;
}

// Opens or creates freezes.txt for the owner only, without following a symlink. It then scans
// whole slots for records starting "freeze " and resumes after the highest id. E.g. id 41 in slot
// 19 and id 40 in slot 18 give gSeq 41 and gNextSlot 0.
void OpenFile() {
  std::string folder = FreezeFolder();
  if (!velto::files::makeFolders(folder)) return;
  std::string path = velto::files::joinPath(folder, "freezes.txt");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  uint64_t highest = 0;
  int highestSlot = -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    char block[kSlotSize];
    ssize_t n = pread(fd, block, sizeof block, static_cast<off_t>(slot) * kSlotSize);
    // A short read ends the scan, so only complete slots count; an empty file starts at slot 0 and
    // id 0.
    if (n != kSlotSize) break;
    if (std::memcmp(block, "freeze ", 7) != 0) continue;
    uint64_t id = 0;
    // Parses the digits after "freeze "; a record with no digits reads as id 0.
    for (int i = 7; i < kSlotSize && block[i] >= '0' && block[i] <= '9'; ++i) id = id * 10 + static_cast<uint64_t>(block[i] - '0');
    if (highestSlot < 0 || id > highest) {
      highest = id;
      highestSlot = slot;
    }
  }
  gSeq = highest;
  gNextSlot = highestSlot < 0 ? 0 : (highestSlot + 1) % kSlots;
  gFile = fd;
}

// ---- the timer

void FireCheck();

// The caller holds gArming.lock. Every call cancels any pending timer by bumping the generation,
// and a zero deadline only cancels. A deadline already past fires at once on the fire queue.
void SetTimer(uint64_t deadline) {
  uint64_t generation = ++gTimerGeneration;
  if (deadline == 0) return;
  uint64_t now = NowTicks();
  auto delay = std::chrono::nanoseconds(deadline > now ? deadline - now : 0);
  gFire->after(delay, [generation] {
    if (gTimerGeneration.load() == generation) FireCheck();
  });
}

// Only moves the deadline earlier. A later request while a timer is pending is ignored, because
// FireCheck re-arms for whatever is still due.
void ArmAt(uint64_t deadline) {
  std::lock_guard<std::mutex> guard(gArming.lock);
  if (gArming.deadline == 0 || deadline < gArming.deadline) {
    gArming.deadline = deadline;
    SetTimer(deadline);
  }
}

// Clears the deadline only when no stretch is busy and no capture is active.
void DisarmIfIdle() {
  std::lock_guard<std::mutex> guard(gArming.lock);
  if (gArming.deadline != 0 && gArming.busy.load() == 0 && gArming.captures.load() == 0) {
    gArming.deadline = 0;
    SetTimer(0);
  }
}

// Runs once, on the main queue. With the test flag set, gActive starts true and resign
// notifications leave it true.
void ObserveActivation() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  bool flag = velto_host::diagnostics::TestFlag("freezeWatchActive");
  gActive = flag || appkit::NSApplication::shared().isActive();
  center.addObserver(appkit::NSApplicationDidBecomeActiveNotification, nullptr,
                     [](const foundation::Notification&) { gActive = true; });
  center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr, [flag](const foundation::Notification&) {
    if (!flag) gActive = false;
  });
}

// The first caller creates both serial queues and queues the image scan and the file open on the
// work queue. gReady flips only after both are done, so earlier FireChecks do nothing.
void Setup() {
  std::call_once(gSetupOnce, [] {
    gFire = new dispatch::Queue(dispatch::Queue::serial("velto.freeze-watch.fire"));
    gWork = new dispatch::Queue(dispatch::Queue::serial("velto.freeze-watch.work"));
    // backtrace() loads its unwinder on first use; do that before any signal asks for it.
    void* warm[1];
    backtrace(warm, 1);
    gWork->async([] {
      dl_iterate_phdr(OnImage, nullptr);
      // The file state belongs to gCaptureLock, like every later write.
      std::lock_guard<std::mutex> guard(gCaptureLock);
      OpenFile();
      gReady = true;
    });
  });
}

// The caller holds gCaptureLock. Resets the position and, if it was active, releases its hold on
// the timer through gArming.captures.
void ClearCapture(int position) {
  if (gCaptures[position].active) gArming.captures--;
  gCaptures[position] = Capture();
}

// Runs on the fire queue when a timer fires. For each watched stretch past 400 ms, it starts a
// capture if none matches and takes one sample per call until three attempts are made. It marks
// the capture for writing after 2,000 ms and re-arms for the soonest future need.
void FireCheck() {
  {
    std::lock_guard<std::mutex> guard(gArming.lock);
    // Clearing the deadline first lets ArmAt below, or Arm on another thread, set a new one.
    gArming.deadline = 0;
  }
  if (!gReady) return;
  uint64_t next = 0;
  auto soonest = [&next](uint64_t at) {
    if (next == 0 || at < next) next = at;
  };
  uint64_t toWrite[kPositions] = {};
  {
    std::lock_guard<std::mutex> watchGuard(gWatchLock);
    bool askedDebugger = false, debugger = false;
    for (int p = 0; p < kPositions; ++p) {
      WatchedThread& w = gWatched[p];
      if (!w.watched || !w.stretch) continue;
      uint64_t seq = w.stretch->sequence.load(std::memory_order_acquire);
      uint64_t start = w.stretch->start.load(std::memory_order_acquire);
      // Reads sequence, then start, then sequence again. A changed sequence means a new stretch
      // began in between, so the position waits for the next check; start 0 means the thread is
      // waiting.
      if (start == 0 || w.stretch->sequence.load(std::memory_order_acquire) != seq) continue;
      uint64_t now = NowTicks();
      uint64_t elapsed = now > start ? now - start : 0;
      // Too young to capture: check again at its 400 ms mark. E.g. a stretch that started 150 ms
      // ago is checked again in 250 ms.
      if (elapsed < kCaptureAfter) {
        soonest(start + kCaptureAfter);
        continue;
      }
      std::lock_guard<std::mutex> captureGuard(gCaptureLock);
      Capture& c = gCaptures[p];
      // A capture matches only the same stretch object and sequence. Anything else, such as a
      // leftover from an earlier stretch, is replaced, but only while the app is active.
      if (!(c.active && c.stretch == w.stretch && c.sequence == seq)) {
        if (!gActive) continue;
        ClearCapture(p);
        c.active = true;
        c.stretch = w.stretch;
        c.sequence = seq;
        c.startTicks = start;
        c.position = p;
        // Wall-clock start in ms, backdated by the ticks that have elapsed.
        c.startedMs = WallMs() - TicksToMs(elapsed);
        c.thermal = gThermal;
        std::string epoch = VeltoEvents::consentEpoch();
        std::snprintf(c.epoch, sizeof c.epoch, "%s", epoch.c_str());
        c.id = ++gSeq;
        // The slot is taken now and the cursor moves on, so a capture uses up a slot number even
        // if it ends unwritten.
        c.slot = gNextSlot;
        gNextSlot = (gNextSlot + 1) % kSlots;
        gArming.captures++;
      }
      if (c.attempts < kSamples) {
        // The debugger check reads /proc at most once per FireCheck and is shared by both
        // positions.
        if (!askedDebugger) {
          askedDebugger = true;
          debugger = VeltoDebuggerAttached();
        }
        if (debugger) {
          // Under a debugger, sampling for this capture is given up by using up all its attempts.
          c.attempts = kSamples;
        } else {
          // Each call makes one attempt. With checks at 400, 500 and 600 ms and every attempt
          // succeeding, sample[0] to sample[2] fill in turn.
          Sample& sample = c.sample[c.samples];
          c.attempts++;
          VeltoStackSample taken{};
          bool ok = VeltoStackSampleTake(&w.thread, &taken);
          // A sample is kept only if the same stretch is still running after it, so frames from a
          // newer stretch never mix in; a failed attempt still counts.
          if (ok && w.stretch->sequence.load() == seq && w.stretch->start.load() == start) {
            sample.count = taken.frameCount;
            sample.state = taken.runState;
            std::memcpy(sample.frames, taken.frames, sizeof sample.frames);
            c.samples++;
          }
          // Next attempt in 100 ms; after the third, no sampling check is scheduled.
          if (c.attempts < kSamples) soonest(now + kSampleEvery);
        }
      }
      if (!c.written) {
        // Write at the 2,000 ms mark; e.g. a stretch that started at 0 and is checked at 600 ms
        // next needs a check at 2,000 ms.
        if (elapsed < kWriteAfter) soonest(start + kWriteAfter);
        else toWrite[p] = c.id;
      }
    }
  }
  // Records are formatted and written here, after gWatchLock is released. The id check skips a
  // capture that StretchEnded cleared or replaced in the meantime.
  for (int p = 0; p < kPositions; ++p) {
    if (!toWrite[p]) continue;
    std::lock_guard<std::mutex> guard(gCaptureLock);
    Capture& c = gCaptures[p];
    if (c.active && c.id == toWrite[p] && !c.written) {
      WriteSlot(c);
      c.written = true;
    }
  }
  if (next) ArmAt(next);
}

// Builds the event for an ended capture on the work queue. Each frame carries its image and
// offset, plus the symbol name where dladdr finds one. The event also holds the images hit, the
// capture's timings and thermal state, and the caller's watchEpoch. The result is passed through
// VeltoConsentStamp with the capture's stored epoch.
velto::Value EventOf(const Capture& c, uint64_t watchEpoch) {
  velto::Value::Array samples;
  bool used[kImages + 1] = {};
  for (int s = 0; s < c.samples; ++s) {
    velto::Value::Array frames;
    for (uint32_t f = 0; f < c.sample[s].count; ++f) {
      uint64_t offset = 0;
      int image = ImageOf(c.sample[s].frames[f], offset);
      if (image >= 0) used[image] = true;
      velto::Value::Object frame{{"image", ImageName(image)}, {"offset", static_cast<int64_t>(offset)}};
      // Symbolised where the program carries symbols.
      Dl_info info{};
      if (dladdr(reinterpret_cast<void*>(c.sample[s].frames[f]), &info) && info.dli_sname) {
        frame.set("symbol", info.dli_sname);
      }
      frames.push_back(velto::Value(std::move(frame)));
    }
    samples.push_back(velto::Value(velto::Value::Object{{"state", c.sample[s].state}, {"frames", std::move(frames)}}));
  }
  velto::Value::Array images;
  for (int i = 0; i < gImageCount; ++i) {
    if (used[i]) images.push_back(velto::Value(velto::Value::Object{{"name", gImages[i].name}, {"uuid", gImages[i].uuid}}));
  }
  velto::Value::Object event{{"id", static_cast<int64_t>(c.id)},
                             {"thread", kThreadNames[c.position]},
                             {"startedAt", static_cast<int64_t>(std::llround(c.startedMs))},
                             {"durationMs", static_cast<int64_t>(std::llround(c.durationMs))},
                             {"inputWaitMs", static_cast<int64_t>(std::llround(c.inputWaitMs))},
                             {"gcMs", c.gcMs < 0 ? int64_t{-1} : static_cast<int64_t>(std::llround(c.gcMs))},
                             {"gcCount", c.gcCount},
                             {"thermal", c.thermal},
                             {"samples", std::move(samples)},
                             {"images", std::move(images)},
                             {"watchEpoch", static_cast<int64_t>(watchEpoch)}};
  return velto::Value(VeltoConsentStamp(std::string(c.epoch)).onto(velto::Value(std::move(event))));
}

// ---- the sampler's signal

// A real-time signal nothing else in the program uses.
int SampleSignal() { return SIGRTMIN + 4; }
// Sampling handshake: the sampler bumps gSampleRequest and signals the thread. The handler stores
// frames and count, then sets gSampleDone to the request it saw. A request bumped again after a
// timeout makes a late handler drop its result.
std::atomic<uint64_t> gSampleRequest{0};
std::atomic<uint64_t> gSampleDone{0};
// kFrames + 2 entries, so the two leading handler frames can be dropped and still leave 24.
void* gSampleFrames[kFrames + 2];
std::atomic<int> gSampleCount{0};
// Serializes samplers, since the handshake globals serve one request at a time.
std::mutex gSamplerLock;

// Runs on the sampled thread and restores errno, so the interrupted code sees its own value.
void OnSampleSignal(int) {
  int saved = errno;
  uint64_t request = gSampleRequest.load();
  void* frames[kFrames + 2];
  int count = backtrace(frames, kFrames + 2);
  // If the sampler gave up while this ran, the request number has changed and nothing is stored.
  if (gSampleRequest.load() == request) {
    std::memcpy(gSampleFrames, frames, sizeof frames);
    gSampleCount = count;
    gSampleDone = request;
  }
  errno = saved;
}

void InstallSampleHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnSampleSignal;
    // With SA_RESTART, system calls interrupted on the sampled thread restart instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SampleSignal(), &action, nullptr);
  });
}

// Reads the thread's state letter from /proc/self/task/<tid>/stat. The letter is found after the
// last ')', because the command name in parentheses may itself contain spaces or ')'. Returns -1
// when the file cannot be read or parsed.
int32_t RunState(uint32_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", tid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* close = std::strrchr(text, ')');
  if (!close || close[1] != ' ') return -1;
  // The platform's run states: 1 running, 2 stopped, 3 waiting, 4 uninterruptible, 5 halted.
  switch (close[2]) {
    case 'R': return 1;
    case 'T': case 't': return 2;
    case 'S': case 'I': return 3;
    case 'D': return 4;
    // Any other letter, such as Z or X, maps to 5.
    default: return 5;
  }
}

}  // namespace

uint64_t NowTicks() {
  return static_cast<uint64_t>(foundation::Clock::now().time_since_epoch().count());
}

// E.g. 400,000,000 ticks give 400.0 ms.
double TicksToMs(uint64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(kMs); }

// Must run on the thread being watched, because VeltoSampledThreadInit records the calling
// thread's id and stack. Replaces any earlier registration at the position and drops its capture.
// A null stretch, or a thread that cannot be prepared, leaves the position unwatched.
void Watch(int32_t position, Stretch* stretch) {
  if (position < 0 || position >= kPositions) return;
  Setup();
  VeltoSampledThread thread{};
  bool prepared = stretch && VeltoSampledThreadInit(&thread);
  if (stretch && position == 0) {
    // The activation observer is installed once, on the main queue; the static flag is touched
    // only there.
    dispatch::Queue::main().async([] {
      static bool observing = false;
      if (observing) return;
      observing = true;
      ObserveActivation();
    });
  }
  std::lock_guard<std::mutex> watchGuard(gWatchLock);
  // gWatchLock is taken before gCaptureLock here, as in FireCheck and Unwatch.
  gWatched[position] = WatchedThread{prepared, thread, prepared ? stretch : nullptr};
  std::lock_guard<std::mutex> captureGuard(gCaptureLock);
  ClearCapture(position);
}

// Does nothing before Setup has run, or unless this same stretch is still registered. A stretch
// still running at this point gives back the busy count its Arm took.
void Unwatch(int32_t position, Stretch* stretch) {
  if (position < 0 || position >= kPositions || !gFire) return;
  {
    std::lock_guard<std::mutex> watchGuard(gWatchLock);
    WatchedThread& w = gWatched[position];
    if (!w.watched || w.stretch != stretch) return;
    if (stretch->start.load() != 0) gArming.busy--;
    w = WatchedThread();
    std::lock_guard<std::mutex> captureGuard(gCaptureLock);
    ClearCapture(position);
  }
  DisarmIfIdle();
}

// Called as a stretch begins. It counts the stretch as busy and, while the app is active, asks for
// a check at its 400 ms mark; an earlier pending deadline wins.
void Arm() {
  gArming.busy++;
  if (gActive && gFire) ArmAt(NowTicks() + kCaptureAfter);
}

// Called as a stretch ends. The count is clamped at zero, and the timer stops once no stretch is
// busy and no capture is active.
void Idle() {
  if (--gArming.busy <= 0) {
    gArming.busy = 0;
    if (gFire) DisarmIfIdle();
  }
}

// Records only stretches of 400 ms or more that match the active capture. The capture is copied
// and cleared under the lock. The work queue then fills in the final figures, rewrites the slot as
// recovered, keeps the capture for Annotate and emits the event.
void StretchEnded(const Ended& ended) {
  if (ended.durationMs < 400 || !gFire || ended.position < 0 || ended.position >= kPositions) return;
  Capture copy;
  {
    std::lock_guard<std::mutex> guard(gCaptureLock);
    Capture& c = gCaptures[ended.position];
    if (!(c.active && c.stretch == ended.stretch && c.sequence == ended.sequence)) return;
    copy = c;
    ClearCapture(ended.position);
  }
  gWork->async([copy, ended]() mutable {
    // At least 1 ms, so FormatRecord's durationMs > 0 test marks the record recovered.
    copy.durationMs = std::max(1.0, ended.durationMs);
    copy.inputWaitMs = ended.inputWaitMs;
    copy.gcMs = ended.gcMs;
    copy.gcCount = ended.gcCount;
    copy.active = false;
    {
      std::lock_guard<std::mutex> guard(gCaptureLock);
      WriteSlot(copy);
      gKept[gKeptNext] = copy;
      gKeptNext = (gKeptNext + 1) % kKept;
    }
    // The cleared capture no longer holds the timer, so the timer may stop here if nothing is
    // busy.
    DisarmIfIdle();
    if (gEmit) gEmit(EventOf(copy, ended.watchEpoch));
  });
}

// gEmit is assigned on the work queue, where it is also read.
void SetEmitter(std::function<void(const velto::Value&)> emit) {
  Setup();
  gWork->async([emit = std::move(emit)] { gEmit = emit; });
}

// Validates the text on the caller's thread. Rewrites each kept recovered capture with that id
// into its own slot. Ids no longer in the kept ring, or still frozen, are ignored.
void Annotate(uint64_t freezeId, const std::string& activity) {
  if (activity.empty() || activity.size() > 24) return;
  for (char c : activity) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return;
  }
  Setup();
  gWork->async([freezeId, activity] {
    std::lock_guard<std::mutex> guard(gCaptureLock);
    for (auto& kept : gKept) {
      if (kept.id != freezeId || kept.durationMs <= 0) continue;
      std::snprintf(kept.activity, sizeof kept.activity, "%s", activity.c_str());
      WriteSlot(kept);
    }
  });
}

namespace testing {

// Runs an empty block on each queue in turn and returns once everything queued earlier on them has
// run.
void Drain() {
  Setup();
  gFire->sync([] {});
  gWork->sync([] {});
}

int SamplesTaken(int32_t position) {
  std::lock_guard<std::mutex> guard(gCaptureLock);
  return gCaptures[position].active ? gCaptures[position].samples : 0;
}

int SampleAttempts(int32_t position) {
  std::lock_guard<std::mutex> guard(gCaptureLock);
  return gCaptures[position].active ? gCaptures[position].attempts : 0;
}

// Takes effect only if called before Setup's image scan runs.
void AddImageName(const std::string& name) { ExtraNames().push_back(name); }

}  // namespace testing
}  // namespace velto_freeze

extern "C" {

// Records the calling thread's kernel id and stack range from its pthread attributes, and installs
// the signal handler once. Fails if the stack range cannot be read.
bool VeltoSampledThreadInit(VeltoSampledThread* out) {
  if (!out) return false;
  *out = VeltoSampledThread{};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (!low || size == 0) return false;
  out->port = static_cast<uint32_t>(syscall(SYS_gettid));
  out->stackLow = reinterpret_cast<uint64_t>(low);
  out->stackHigh = out->stackLow + size;
  velto_freeze::InstallSampleHandler();
  return out->port != 0;
}

// Reads TracerPid from /proc/self/status and reports attached when the value does not start with
// '0'. Any failure to read or parse also counts as attached, which makes FireCheck skip sampling.
bool VeltoDebuggerAttached(void) {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  const char* traced = std::strstr(text, "TracerPid:");
  if (!traced) return true;
  traced += 10;
  while (*traced == ' ' || *traced == '\t') ++traced;
  return *traced != '0';
}

// Interrupts the thread with a signal whose handler takes the thread's own backtrace; waits at
// most 100 ms of real time, so a thread that cannot take the signal costs one failed attempt.
bool VeltoStackSampleTake(const VeltoSampledThread* thread, VeltoStackSample* out) {
  using namespace velto_freeze;
  if (!out) return false;
  *out = VeltoStackSample{};
  // Refuses a null thread, a zero id, or the calling thread itself.
  if (!thread || thread->port == 0 || thread->port == static_cast<uint32_t>(syscall(SYS_gettid))) return false;
  std::lock_guard<std::mutex> guard(gSamplerLock);
  out->runState = RunState(thread->port);
  if (out->runState == 2) return false;  // stopped: not ours to sample
  // Each call uses a new request number, and only a handler that sees this number may report.
  uint64_t request = gSampleRequest.load() + 1;
  gSampleRequest = request;
  if (syscall(SYS_tgkill, getpid(), thread->port, SampleSignal()) != 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (gSampleDone.load() != request) {
    if (std::chrono::steady_clock::now() > until) {
      gSampleRequest = request + 1;  // a late handler writes nothing
      return false;
    }
    // Polls every 50 µs, about 2,000 polls within the 100 ms limit.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  int count = gSampleCount.load();
  // Leave out the handler's own frame and the signal trampoline.
  uint32_t n = 0;
  for (int i = 2; i < count && n < kFrames; ++i) {
    // Keeps only the low 47 bits of each address, drops zero entries, and stops at kFrames
    // addresses.
    uint64_t address = reinterpret_cast<uint64_t>(gSampleFrames[i]) & ((1ull << 47) - 1);
    if (address) out->frames[n++] = address;
  }
  out->frameCount = n;
  // An empty stack counts as a failed attempt.
  return n > 0;
}

}  // extern "C"
