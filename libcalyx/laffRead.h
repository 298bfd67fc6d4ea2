#pragma once

// Pull reader of LAFF layout text files.
//
// The host calls laffRead() repeatedly: the first call opens and checks the
// file, each call returns the id of the next record the host has to handle
// (0 at the end, when the file is closed again). After each id the host calls
// the field reader that belongs to the record. Field readers return 1 on
// success and 0 on failure; fields read before a failure stay stored.
// Diagnostics go to standard error. One file at a time, one thread.
//
// Integers are decimal with an optional sign and must fit in 32 bits: any
// other number (a point, a second sign, too many digits) is reported and
// fails. A file that cannot be read (a directory, a failing disk) is
// reported as such, never taken for an empty or foreign file.
//
// Every string reader takes the size of the caller's buffer: a quoted string
// that does not fit is consumed whole, stored truncated and reported as a
// failure.

#ifdef __cplusplus
extern "C" {
#endif

// Record and keyword ids returned by laffRead and laffReadName.
enum {
    laffREC = 1,
    laffAR = 2,
    laffCL = 3,
    laffPATH = 4,
    laffCPD = 5,
    laffCPR = 6,
    laffCI = 7,
    laffSN = 8,
    laffT = 9,
    laffAT = 10,
    laffX = 11,
    laffDET = 12,
    laffDI = 13,
    laffST = 14,
    laffOB = 15,
    laffNAMES = 16,
    laffBO = 17,
    laffLI = 18,
    laffSY = 19,
    laffPORTS = 20,
    laffCONNECT = 21,
    laffDT = 22,
    laffNAME = 23,
    laffPORT = 24,
    laffPREL = 25,
    laffDESIGNATED = 26,
    laffEQUIPOT = 27,
    laffEQUIV = 28,
    laffGROUND = 29,
    laffINOUT = 31,
    laffINPUT = 33,
    laffALL = 34,
    laffINTERNAL = 35,
    laffOUT = 36,
    laffOUTPUT = 37,
    laffUNDEF = 38,
    laffUNKNOWN = 39,
    laffLOGIC_EQUIV = 42,
    laffPOWER = 43,
    laffFEEDTHRU = 44,
    laffPAD = 45,
    laffFIXED = 47,
    laffQUALIFIED = 49,
    laffRENAMED = 51,
    laffPULLUPDN = 52,
    laffIN = 53,
    laffGND = 54,
    laffBIDIRECTIONAL = 55,
    laffIO = 56
};

// Opens and checks `path` on the first call; then returns the next record id
// for the host, or 0 at the end of the file (or when it cannot be read).
int laffRead(const char* path);

// One quoted string into buf (at most bufSize - 1 characters and a NUL).
int laffReadLibName(char* buf, int bufSize);
int laffReadCellName(char* buf, int bufSize);
int laffReadAttrName(char* buf, int bufSize);
int laffReadTextName(char* buf, int bufSize);

// Five integers, then one parenthesised group if one follows.
int laffReadRectangle(int* a, int* b, int* c, int* d, int* e);

// One integer into first, then integers into values until one cannot be read;
// count receives how many (0 when there were more than max, reported).
int laffReadPoly(int* first, int* count, int* values, int max);

// Two integers, then a list as for laffReadPoly.
int laffReadClf(int* first, int* second, int* count, int* values, int max);

// Five integers and a quoted string.
int laffReadSignalName(int* a, int* b, int* c, int* d, int* e, char* buf, int bufSize);

// Seven integers and a quoted string.
int laffReadInstance(int* a, int* b, int* c, int* d, int* e, int* f, int* g, char* buf,
                     int bufSize);

// Four integers.
int laffReadCircle(int* a, int* b, int* c, int* d);

// Skips one word, reads a keyword id into token, then a quoted string.
int laffReadName(int* token, char* buf, int bufSize);

#ifdef __cplusplus
}
#endif
