#pragma once

// A SQLite VFS that passes everything to the default one, except that a test can make writes or
// syncs fail as a full or failing disk would. A record opened as "file:PATH?vfs=palisade-fault"
// goes through it; the product code is the same as for any other file.

#include <sqlite3.h>

namespace palisade::testing_support {

class SqliteFaultVfs {
public:
    static constexpr const char* kName = "palisade-fault";

    // Registers the VFS once per process (not as the default).
    static void install() {
        static const bool installed = [] {
            real() = sqlite3_vfs_find(nullptr);
            static sqlite3_vfs vfs = *real();
            vfs.zName = kName;
            vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real()->szOsFile;
            vfs.xOpen = open;
            vfs.pNext = nullptr;
            return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
        }();
        (void)installed;
    }

    // The result code every write (SQLITE_FULL, SQLITE_IOERR_WRITE) or sync (SQLITE_IOERR_FSYNC)
    // returns from now on; SQLITE_OK lets them through again.
    static void failWrites(int code) { writeFault() = code; }
    static void failSyncs(int code) { syncFault() = code; }
    // Syncs that reached the disk since the last call: how a test sees that a commit was flushed
    // before the call that made it returned.
    static int takeSyncCount() {
        const int count = syncCount();
        syncCount() = 0;
        return count;
    }
    static void heal() {
        writeFault() = SQLITE_OK;
        syncFault() = SQLITE_OK;
    }

private:
    struct FaultFile {
        sqlite3_file base;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_vfs*& real() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static int& writeFault() {
        static int code = SQLITE_OK;
        return code;
    }
    static int& syncCount() {
        static int count = 0;
        return count;
    }
    static int& syncFault() {
        static int code = SQLITE_OK;
        return code;
    }
    static sqlite3_file* inner(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real(); }

    static const sqlite3_io_methods* methods(const sqlite3_io_methods* realMethods) {
        static sqlite3_io_methods wrapped = [&] {
            sqlite3_io_methods m{};
            m.iVersion = realMethods->iVersion;
            m.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
            m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
                return inner(f)->pMethods->xRead(inner(f), data, amount, offset);
            };
            m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
                if (writeFault() != SQLITE_OK) {
                    return writeFault();
                }
                return inner(f)->pMethods->xWrite(inner(f), data, amount, offset);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                return inner(f)->pMethods->xTruncate(inner(f), size);
            };
            m.xSync = [](sqlite3_file* f, int flags) {
                if (syncFault() != SQLITE_OK) {
                    return syncFault();
                }
                const int synced = inner(f)->pMethods->xSync(inner(f), flags);
                syncCount() += synced == SQLITE_OK ? 1 : 0;
                return synced;
            };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return inner(f)->pMethods->xFileSize(inner(f), size);
            };
            m.xLock = [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xLock(inner(f), lock); };
            m.xUnlock = [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xUnlock(inner(f), lock); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
            };
            m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return inner(f)->pMethods->xFileControl(inner(f), op, arg);
            };
            m.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) {
                return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
            };
            m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
                return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
                return inner(f)->pMethods->xShmUnmap(inner(f), deleteFlag);
            };
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                return inner(f)->pMethods->xFetch(inner(f), offset, amount, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* data) {
                return inner(f)->pMethods->xUnfetch(inner(f), offset, data);
            };
            return m;
        }();
        return &wrapped;
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        auto* fault = reinterpret_cast<FaultFile*>(file);
        const int opened = real()->xOpen(real(), name, fault->real(), flags, outFlags);
        fault->base.pMethods =
            fault->real()->pMethods != nullptr ? methods(fault->real()->pMethods) : nullptr;
        return opened;
    }
};

} // namespace palisade::testing_support
