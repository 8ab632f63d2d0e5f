/*
 * Builds a minidump of another, crashed process in memory and returns it as a string.
 * write_minidump first gathers the memory map, each thread's registers and stack, and the modules;
 * then it appends everything to one Buffer, whose size at any moment is the file offset of what
 * comes next. Data that a list points to is therefore written before the list, and the stream
 * directory, reserved at the start, is filled in as each stream is finished. What cannot be read
 * is left empty or zero, so a partial dump still comes out.
 */
#include "app/outbound/minidump_writer.h"

#include <cpuid.h>
#include <dirent.h>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace tavelo::app::outbound {
namespace {

// Stream types and constants of the minidump format.
constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kLinuxMapsStream = 0x47670009;
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kContextAmd64Full = 0x0010000b;  // control, integer, floating point
constexpr std::uint32_t kContextSize = 1232;
constexpr std::uint32_t kCvSignatureElf = 0x4270454c;  // "BpEL"
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so the copied stack starts that far down.
constexpr std::uint64_t kRedZoneBytes = 128;
constexpr std::uint64_t kMaxStackBytes = 64 * 1024;
// Applies to each thread, so several threads that do not stop add up.
constexpr std::chrono::milliseconds kThreadStopTimeout{500};

// Common form for registers from the signal context and from ptrace, so that write_context needs
// only one source. fxsave has the layout of the FXSAVE instruction.
struct Registers {
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15, rip, eflags;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint8_t fxsave[512];
};

struct Mapping {
    std::uint64_t start, end, offset;
    std::string perms, path;
};

// Without regs the thread is still listed, but with neither context nor stack. stack holds the
// bytes from stack_start upwards.
struct ThreadState {
    pid_t tid;
    std::optional<Registers> regs;
    std::uint64_t stack_start = 0;
    std::string stack;
};

// Little-endian byte buffer with fix-ups.
class Buffer {
public:
    // Offsets in a minidump are 32 bits wide, hence the narrower type.
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void raw(const void* data, std::size_t n) { bytes_.append(static_cast<const char*>(data), n); }
    void zeros(std::size_t n) { bytes_.append(n, '\0'); }
    void align4() {
        while (bytes_.size() % 4) bytes_.push_back('\0');
    }
    // Overwrites bytes already written; the position must lie at least four bytes before the end.
    void put_u32(std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the lines of /proc/<pid>/maps, which the kernel lists by rising address. Lines that do not
// fit the pattern are skipped.
std::vector<Mapping> read_maps(const std::string& text) {
    std::vector<Mapping> maps;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Mapping m{};
        char perms[8] = {};
        unsigned long long start, end, offset;
        int consumed = 0;
        // Device and inode are skipped and %n is not counted, so a full match returns 4. consumed
        // marks the end of the inode; from there only leading blanks are removed, so a path with
        // spaces stays whole and an anonymous mapping gets an empty one.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s%n", &start, &end, perms, &offset,
                        &consumed) < 4)
            continue;
        m.start = start, m.end = end, m.offset = offset, m.perms = perms;
        std::string rest = line.substr(static_cast<std::size_t>(consumed));
        auto first = rest.find_first_not_of(' ');
        m.path = first == std::string::npos ? "" : rest.substr(first);
        maps.push_back(std::move(m));
    }
    return maps;
}

// The result may be shorter than asked for, and is empty on failure; callers must check its size
// before they interpret it.
std::string read_memory(pid_t pid, std::uint64_t address, std::size_t size) {
    std::string out(size, '\0');
    iovec local{out.data(), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Gives the registers at the moment of the fault; ptrace would show the thread inside its signal
// handler by now. ds and es are not part of the signal context and stay 0, as does fxsave without
// float state.
Registers from_signal_context(const CrashDumpRequest& r) {
    Registers g{};
    const auto* gr = r.registers;
    g.r8 = gr[REG_R8], g.r9 = gr[REG_R9], g.r10 = gr[REG_R10], g.r11 = gr[REG_R11], g.r12 = gr[REG_R12];
    g.r13 = gr[REG_R13], g.r14 = gr[REG_R14], g.r15 = gr[REG_R15], g.rdi = gr[REG_RDI], g.rsi = gr[REG_RSI];
    g.rbp = gr[REG_RBP], g.rbx = gr[REG_RBX], g.rdx = gr[REG_RDX], g.rax = gr[REG_RAX], g.rcx = gr[REG_RCX];
    g.rsp = gr[REG_RSP], g.rip = gr[REG_RIP], g.eflags = gr[REG_EFL];
    // CSGSFS packs cs, gs, fs (and ss on newer kernels) in 16-bit fields.
    std::uint64_t seg = gr[REG_CSGSFS];
    // With 0x002b000000000033, cs becomes 0x33 and ss 0x2b.
    g.cs = static_cast<std::uint16_t>(seg), g.gs = static_cast<std::uint16_t>(seg >> 16);
    g.fs = static_cast<std::uint16_t>(seg >> 32), g.ss = static_cast<std::uint16_t>(seg >> 48);
    if (r.has_float_state) std::memcpy(g.fxsave, r.float_state, sizeof g.fxsave);
    return g;
}

// Stops one thread of the crashed process long enough to read its registers.
std::optional<Registers> registers_of_thread(pid_t tid) {
    // Seizing attaches without stopping the thread; the interrupt below stops it.
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return std::nullopt;
    std::optional<Registers> out;
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) {
        auto deadline = std::chrono::steady_clock::now() + kThreadStopTimeout;
        int status = 0;
        pid_t waited = 0;
        // Polled, because a thread stuck in an uninterruptible system call may not stop in time
        // and a blocking wait would hang the dump. __WALL is needed to wait for threads that are
        // not ordinary children.
        while ((waited = waitpid(tid, &status, __WALL | WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        user_regs_struct u{};
        user_fpregs_struct f{};
        if (waited == tid && ptrace(PTRACE_GETREGS, tid, nullptr, &u) == 0) {
            Registers g{};
            g.rax = u.rax, g.rcx = u.rcx, g.rdx = u.rdx, g.rbx = u.rbx, g.rsp = u.rsp, g.rbp = u.rbp;
            g.rsi = u.rsi, g.rdi = u.rdi, g.r8 = u.r8, g.r9 = u.r9, g.r10 = u.r10, g.r11 = u.r11;
            g.r12 = u.r12, g.r13 = u.r13, g.r14 = u.r14, g.r15 = u.r15, g.rip = u.rip, g.eflags = u.eflags;
            g.cs = static_cast<std::uint16_t>(u.cs), g.ds = static_cast<std::uint16_t>(u.ds);
            g.es = static_cast<std::uint16_t>(u.es), g.fs = static_cast<std::uint16_t>(u.fs);
            g.gs = static_cast<std::uint16_t>(u.gs), g.ss = static_cast<std::uint16_t>(u.ss);
            // If this fails, the floating-point part stays zero and the general registers are
            // still used.
            if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &f) == 0) std::memcpy(g.fxsave, &f, sizeof g.fxsave);
            out = g;
        }
    }
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return out;
}

// Finds the mapping that holds the stack pointer and copies from just below it upwards, where the
// callers' frames are. If no mapping matches, the stack stays empty.
void read_stack(pid_t pid, const std::vector<Mapping>& maps, ThreadState& thread) {
    if (!thread.regs) return;
    std::uint64_t sp = thread.regs->rsp;
    for (const Mapping& m : maps) {
        if (sp < m.start || sp >= m.end) continue;
        // With rsp 0x7100 in a mapping from 0x7000, copying starts at 0x7080; with rsp 0x7040 it
        // starts at 0x7000, as the page below may not be readable. The upper limit cuts off the
        // outermost frames first.
        std::uint64_t from = std::max(m.start, sp > kRedZoneBytes ? sp - kRedZoneBytes : 0);
        std::uint64_t to = std::min(m.end, from + kMaxStackBytes);
        thread.stack_start = from;
        thread.stack = read_memory(pid, from, static_cast<std::size_t>(to - from));
        return;
    }
}

// Field order and padding are fixed by the format and must add up to kContextSize: 120 bytes up to
// the debug registers, 136 for the 17 registers, 512 of floating point and 464 of zeros make 1232.
void write_context(Buffer& b, const Registers& g) {
    std::uint32_t start = b.size();
    b.zeros(48);  // P1Home … P6Home
    b.u32(kContextAmd64Full);
    std::uint32_t mxcsr;
    // MXCSR lies at byte 24 of the FXSAVE area, and the format wants it a second time up here.
    std::memcpy(&mxcsr, g.fxsave + 24, 4);
    b.u32(mxcsr);
    b.u16(g.cs), b.u16(g.ds), b.u16(g.es), b.u16(g.fs), b.u16(g.gs), b.u16(g.ss);
    b.u32(static_cast<std::uint32_t>(g.eflags));
    b.zeros(6 * 8);  // debug registers
    for (std::uint64_t v : {g.rax, g.rcx, g.rdx, g.rbx, g.rsp, g.rbp, g.rsi, g.rdi, g.r8, g.r9, g.r10, g.r11,
                            g.r12, g.r13, g.r14, g.r15, g.rip})
        b.u64(v);
    b.raw(g.fxsave, 512);
    b.zeros(26 * 16 + 6 * 8);  // vector registers and branch records
    (void)start;
}

// MINIDUMP_STRING: byte length, then UTF-16LE with a terminator.
std::uint32_t write_string(Buffer& b, const std::string& utf8) {
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        // The lead byte tells how many bytes follow. At the end of the text the loop below stops
        // early, so a cut-off sequence does not read past it.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        // UTF-16 needs two units above 0xFFFF: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    b.align4();
    std::uint32_t rva = b.size();
    // The length is in bytes and leaves out the terminator: "ab" is stored as 4, followed by three
    // units.
    b.u32(static_cast<std::uint32_t>(wide.size() * 2));
    for (char16_t ch : wide) b.u16(ch);
    b.u16(0);
    return rva;
}

struct Module {
    std::string path;
    std::uint64_t base = 0, end = 0;
};

// Joins the mappings of one file into one module: offset 0 at 0x1000-0x2000 and a later part at
// 0x2000-0x5000 give 0x1000-0x5000. Names without a leading slash, such as [heap] and [stack], are
// not files and are left out.
std::vector<Module> modules_from_maps(const std::vector<Mapping>& maps) {
    std::vector<Module> modules;
    std::map<std::string, std::size_t> index;
    for (const Mapping& m : maps) {
        if (m.path.empty() || m.path[0] != '/') continue;
        auto it = index.find(m.path);
        if (it == index.end()) {
            if (m.offset != 0) continue;  // a module starts with the mapping of its file's first page
            index[m.path] = modules.size();
            modules.push_back({m.path, m.start, m.end});
        } else {
            modules[it->second].end = std::max(modules[it->second].end, m.end);
        }
    }
    return modules;
}

// The GNU build id from the ELF notes of a loaded module, read from the crashed process.
std::string build_id_of(pid_t pid, const Module& module) {
    std::string header = read_memory(pid, module.base, sizeof(Elf64_Ehdr));
    if (header.size() < sizeof(Elf64_Ehdr) || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, header.data(), sizeof eh);
    // The header comes from a crashed process and may be damaged, so the entry size and count are
    // checked before they decide how much is read.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 256) return {};
    std::string table = read_memory(pid, module.base + eh.e_phoff, eh.e_phnum * sizeof(Elf64_Phdr));
    if (table.size() < eh.e_phnum * sizeof(Elf64_Phdr)) return {};
    std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
    std::memcpy(phdrs.data(), table.data(), table.size());
    std::uint64_t first_load = UINT64_MAX;
    for (const auto& ph : phdrs)
        if (ph.p_type == PT_LOAD) first_load = std::min<std::uint64_t>(first_load, ph.p_vaddr & ~0xfffull);
    if (first_load == UINT64_MAX) return {};
    // What must be added to an address in the file to get the one in memory. A first segment at 0
    // gives the module's base; one linked at 0x400000 and loaded there gives 0.
    std::uint64_t bias = module.base - first_load;
    for (const auto& ph : phdrs) {
        if (ph.p_type != PT_NOTE || ph.p_memsz > 65536) continue;
        std::string notes = read_memory(pid, bias + ph.p_vaddr, ph.p_memsz);
        std::size_t at = 0;
        while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
            Elf64_Nhdr nh;
            std::memcpy(&nh, notes.data() + at, sizeof nh);
            std::size_t name_at = at + sizeof nh;
            std::size_t desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
            // A descriptor reaching past the bytes read ends the search in this segment; the next
            // note segment is still tried.
            if (desc_at + nh.n_descsz > notes.size()) break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && notes.compare(name_at, 3, "GNU") == 0)
                return notes.substr(desc_at, nh.n_descsz);
            at = desc_at + ((nh.n_descsz + 3) & ~3u);
        }
    }
    return {};
}

// If the folder cannot be opened the list is empty, and write_minidump falls back to the crashing
// thread alone. The digit test drops "." and "..".
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> tids;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
        closedir(d);
    }
    return tids;
}

}  // namespace

std::string write_minidump(const CrashDumpRequest& request) {
    const pid_t pid = request.pid;
    const std::string maps_text = read_text_file("/proc/" + std::to_string(pid) + "/maps");
    const std::vector<Mapping> maps = read_maps(maps_text);

    std::vector<ThreadState> threads;
    for (pid_t tid : threads_of(pid)) {
        ThreadState t{tid, std::nullopt, 0, {}};
        // Only the other threads are stopped with ptrace; the crashing one sent its registers with
        // the request.
        t.regs = tid == request.tid ? std::optional<Registers>(from_signal_context(request))
                                    : registers_of_thread(tid);
        read_stack(pid, maps, t);
        threads.push_back(std::move(t));
    }
    // The crashing thread must be in the list, as the exception stream takes its context from
    // there. It is added if /proc did not show it.
    if (threads.empty() ||
        std::none_of(threads.begin(), threads.end(), [&](auto& t) { return t.tid == request.tid; })) {
        ThreadState t{request.tid, from_signal_context(request), 0, {}};
        read_stack(pid, maps, t);
        threads.insert(threads.begin(), std::move(t));
    }
    std::vector<Module> modules = modules_from_maps(maps);

    Buffer b;
    constexpr std::uint32_t kStreams = 5;
    // The header takes 32 bytes, and the fourth value says that the directory starts right after
    // it, at 32. With five entries of 12 bytes, the first data follows at 92.
    b.u32(kSignature), b.u32(kVersion), b.u32(kStreams), b.u32(32), b.u32(0);
    b.u32(static_cast<std::uint32_t>(std::time(nullptr))), b.u64(0);
    const std::uint32_t directory = b.size();
    b.zeros(kStreams * 12);
    std::uint32_t slot = 0;
    // Fills the next free directory entry, so it must be called exactly kStreams times. The entry
    // holds the size before the offset, the reverse of the parameter order.
    auto record = [&](std::uint32_t type, std::uint32_t rva, std::uint32_t size) {
        b.put_u32(directory + slot * 12, type);
        b.put_u32(directory + slot * 12 + 4, size);
        b.put_u32(directory + slot * 12 + 8, rva);
        ++slot;
    };

    // Thread contexts and stacks first, so the thread list can point at them.
    std::vector<std::uint32_t> context_rva(threads.size(), 0), stack_rva(threads.size(), 0);
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (!threads[i].regs) continue;
        b.align4();
        context_rva[i] = b.size();
        write_context(b, *threads[i].regs);
        b.align4();
        stack_rva[i] = b.size();
        b.raw(threads[i].stack.data(), threads[i].stack.size());
    }
    std::uint32_t crashing_context = 0;

    b.align4();
    std::uint32_t thread_list = b.size();
    b.u32(static_cast<std::uint32_t>(threads.size()));
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const ThreadState& t = threads[i];
        // Remembered for the exception stream, which must therefore be written after this loop.
        if (t.tid == request.tid) crashing_context = context_rva[i];
        // Each entry is 48 bytes, so two threads make a stream of 4 + 96 = 100 bytes.
        b.u32(static_cast<std::uint32_t>(t.tid)), b.u32(0), b.u32(0), b.u32(0), b.u64(0);
        b.u64(t.stack_start), b.u32(static_cast<std::uint32_t>(t.stack.size())), b.u32(stack_rva[i]);
        b.u32(t.regs ? kContextSize : 0), b.u32(context_rva[i]);
    }
    record(kThreadListStream, thread_list, b.size() - thread_list);

    // Module names and CodeView records, then the list.
    std::vector<std::uint32_t> name_rva, cv_rva, cv_size;
    for (const Module& m : modules) {
        // Names and build ids go in before the list, because its entries must follow one another
        // without gaps.
        name_rva.push_back(write_string(b, m.path));
        std::string id = build_id_of(pid, m);
        b.align4();
        cv_rva.push_back(id.empty() ? 0 : b.size());
        // The 4 is the signature in front of the id: a 20-byte build id makes a record of 24
        // bytes.
        cv_size.push_back(id.empty() ? 0 : static_cast<std::uint32_t>(4 + id.size()));
        if (!id.empty()) b.u32(kCvSignatureElf), b.raw(id.data(), id.size());
    }
    b.align4();
    std::uint32_t module_list = b.size();
    b.u32(static_cast<std::uint32_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        b.u64(modules[i].base), b.u32(static_cast<std::uint32_t>(modules[i].end - modules[i].base));
        b.u32(0), b.u32(0), b.u32(name_rva[i]);
        b.zeros(52);  // version information: none on Linux
        b.u32(cv_size[i]), b.u32(cv_rva[i]);
        b.u32(0), b.u32(0), b.u64(0), b.u64(0);
    }
    record(kModuleListStream, module_list, b.size() - module_list);

    b.align4();
    std::uint32_t exception = b.size();
    b.u32(static_cast<std::uint32_t>(request.tid)), b.u32(0);
    // On Linux the signal number takes the place of the exception code and the signal's code that
    // of the flags.
    b.u32(static_cast<std::uint32_t>(request.signal)), b.u32(static_cast<std::uint32_t>(request.signal_code));
    b.u64(0), b.u64(request.fault_address), b.u32(0), b.u32(0);
    b.zeros(15 * 8);
    b.u32(crashing_context ? kContextSize : 0), b.u32(crashing_context);
    record(kExceptionStream, exception, b.size() - exception);

    utsname u{};
    uname(&u);
    // Written before the position of the system stream is taken, since the string would otherwise
    // land inside it.
    std::uint32_t csd =
        write_string(b, std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    std::uint32_t vendor[3] = {}, version = 0, features = 0;
    // CPUID spreads the vendor text over ebx, edx and ecx, in that order.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) vendor[0] = ebx, vendor[1] = edx, vendor[2] = ecx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) version = eax, features = edx;
    unsigned major = 0, minor = 0, patch = 0;
    // Reads the leading numbers of the kernel release; parts that are missing stay 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    b.align4();
    std::uint32_t system = b.size();
    b.u16(kArchitectureAmd64);
    // A CPUID value of 0x906ea gives family 6 here and, on the next line, 0x0e0a from model and
    // stepping. The whole value is stored further down.
    b.u16(static_cast<std::uint16_t>((version >> 8) & 0xf));
    b.u16(static_cast<std::uint16_t>((((version >> 4) & 0xf) << 8) | (version & 0xf)));
    // The field is one byte wide, so 300 processors are recorded as 255.
    b.u8(static_cast<std::uint8_t>(std::min(255L, sysconf(_SC_NPROCESSORS_ONLN))));
    b.u8(0);
    b.u32(major), b.u32(minor), b.u32(patch), b.u32(kPlatformLinux), b.u32(csd);
    b.u16(0), b.u16(0);
    b.u32(vendor[0]), b.u32(vendor[1]), b.u32(vendor[2]), b.u32(version), b.u32(features), b.u32(0);
    record(kSystemInfoStream, system, b.size() - system);

    std::uint32_t maps_rva = b.size();
    // The same text the mappings were parsed from, so the stacks and modules above agree with it.
    b.raw(maps_text.data(), maps_text.size());
    record(kLinuxMapsStream, maps_rva, static_cast<std::uint32_t>(maps_text.size()));
    return b.take();
}

}  // namespace tavelo::app::outbound
