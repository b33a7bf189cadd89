/* SPDX-License-Identifier: MIT */
/**
 * @file debug_aids.h
 * @brief Debug aids: memory dumps to files, the rolling message file and command messages.
 *
 * - VerIdAzav_Debug_copyDDR2File() runs the console command
 *   "Ddr2File <Start Addr> <Size> <Out FilePath>": it copies a range of the process's own memory
 *   into a file.
 * - A DbgMsgMgr is a rolling message file: a buffer of fixed size that always holds the newest
 *   bytes written to it, mirrored whole into its file on every write.
 * - A Message is the parsed form of a command message exchanged with a debug console: free text
 *   holding an optional state marker ("@VyOk@" or "@VyError@") and an optional command
 *   "@cmd:NAME;ARG1;...;ARGn@" (or "@cmd:NAME@" without arguments).
 *
 * @code
 * Message stMsg;
 * if (VerIdAzav_Message_parse("@VyError@@cmd:get;a;;b@", &stMsg) == 0)
 *     VerIdAzav_Message_print("reply", &stMsg); // eState 1, pCmd get, arguments a, "", b
 * VerIdAzav_Message_destroy(&stMsg);
 * @endcode
 *
 * None of these objects has a lock: a DbgMsgMgr or a Message is used by one thread at a time.
 */
#ifndef VERIDAZAV_DEBUG_AIDS_H
#define VERIDAZAV_DEBUG_AIDS_H

#include "common.h"
#include "packet.h"
#include "string_util.h"

VY_EXTERN_C_BEGIN

/** A rolling message file; made by VerIdAzav_DebugMsg_create(), freed by
 * VerIdAzav_DebugMsg_close(). */
typedef struct DbgMsgMgr {
    char *pFilePath; /**< heap copy of the path of the file that mirrors the buffer */
    char *pBuf;      /**< the rolling buffer (heap, zero-filled at creation) */
    int32_t bufSize; /**< size of pBuf in bytes */
    int32_t msgLen;  /**< bytes currently held, from the start of pBuf */
} DbgMsgMgr;

/** The parsed form of a command message; the caller owns the structure, it owns its texts. */
typedef struct Message {
    int32_t eState;        /**< 0 success ("@VyOk@" or no marker), 1 error ("@VyError@") */
    char *pCmd;            /**< the command name (heap), or null */
    StringMgr stStringMgr; /**< the command's arguments, each a heap text, in order */
} Message;

/**
 * @brief Copies a range of the calling process's memory into a file.
 *
 * The arguments are the words of "Ddr2File <Start Addr> <Size> <Out FilePath>": argument 1 is the
 * start address in hexadecimal (with or without "0x"), argument 2 the size (decimal, or
 * hexadecimal after "0x"; a "k" or "K" anywhere multiplies it by 1024, else an "m" or "M" by
 * 1048576: "4k" is 4096 bytes, "0x10M" 16 MiB), argument 3 the output file, which is replaced
 * durably (parent directory created). The arguments are printed first (content lines under the
 * title "VerIdAzav_Debug_copyDDR2File()"), then the debug line "startAddr: 0x%lx, size: %ld.".
 *
 * The range is handed to the kernel's write() and never read through the process's own pointers:
 * a range that is not mapped fails with the error line, the file keeping its old content.
 * @param pstArgsMgr the command's words (not changed).
 * @return 0; -1 with fewer than 4 arguments (error "Invalid stArgsMgr.count: %d, must >= 4." and
 *         the info line "Cmd: Ddr2File <Start Addr> <Size> <Out FilePath>."), with a null
 *         argument, or when the range cannot be written (size 0, above 2 GiB - 1, unmapped; error
 *         "VerIdAzav_File_writeSimply() Failed: %s, startAddr: 0x%lx, size: %ld.").
 */
VY_API int32_t VerIdAzav_Debug_copyDDR2File(const ArgsMgr *pstArgsMgr);

/**
 * @brief Creates a rolling message file of bufSize bytes mirrored into pFilePath.
 *
 * The parent directory of the path is created (mode 0777 before the umask); the file itself is
 * written by the first VerIdAzav_DebugMsg_write().
 * @param pFilePath path of the file (copied).
 * @param bufSize size of the buffer in bytes (at most 0x7FFFFFFF).
 * @return the new object (free it with VerIdAzav_DebugMsg_close()), or null: the directory cannot
 *         be made ("VerIdAzav_Dir_create: %s Failed!"), memory runs out ("malloc: pstDbgMsgMgr
 *         Failed!", "VerIdAzav_String_copy: %s Failed!", "if (!pBuf)!").
 */
VY_API DbgMsgMgr *VerIdAzav_DebugMsg_create(const char *pFilePath, uint32_t bufSize);

/**
 * @brief Adds a message to the rolling buffer and rewrites the file with the buffer.
 *
 * A message shorter than the buffer is appended; when it does not fit, the oldest bytes make room,
 * so that the buffer is full and holds the newest bytes. A message at least as long as the buffer
 * writes its first bufSize bytes to the file and leaves the buffer as it was, counted as full.
 * The file is created or truncated, written, flushed and synced each time (a reader may see it
 * empty for a moment). Debug lines "fwrite() pMsg: %s, msgSize: %d!" and
 * "fwrite() pBuf: %s, writeSize: %d!".
 * @param pstDbgMsgMgr the rolling file.
 * @param pMsg message bytes (need no terminating zero).
 * @param msgSize number of bytes.
 * @return 0 (also for an empty message: the file then holds what the buffer holds, maybe
 *         nothing); -1 without object or message, when the file cannot be opened
 *         ("fopen: %s Failed!") or written, flushed, synced or closed ("fwrite() Failed!": a full
 *         file system fails here).
 */
VY_API int32_t VerIdAzav_DebugMsg_write(DbgMsgMgr *pstDbgMsgMgr, const char *pMsg,
                                        uint32_t msgSize);

/**
 * @brief Frees the path copy, the buffer and the object; the file stays.
 * @param pstDbgMsgMgr the rolling file, or null.
 * @return 0.
 */
VY_API int32_t VerIdAzav_DebugMsg_close(DbgMsgMgr *pstDbgMsgMgr);

/**
 * @brief Parses a command message into a Message.
 *
 * The message is cleared first. The state is 1 when the text holds "@VyError@", else 0. Without
 * "@cmd:" there is no command. The name runs from "@cmd:" to the first ";" after it (or to the
 * first "@" when there is no ";"); the arguments follow, separated by ";" and ended by the next
 * "@", taken as they stand (no trimming; an argument may be empty). Without a closing "@" the
 * text after the last ";" is not an argument.
 * @param pText message text.
 * @param pstMsg receives the parse; release it with VerIdAzav_Message_destroy() (also after a
 *        failure).
 * @return 0; -1 without text or message, when the command has neither ";" nor "@" after it
 *         (error "No End!", without line break) or memory runs out.
 */
VY_API int32_t VerIdAzav_Message_parse(const char *pText, Message *pstMsg);

/**
 * @brief Prints a Message to standard output, without colour and whatever the level.
 *
 * "@%s, DebugClient_printMessage:\n" with the title, "\teState: %d\n", "\tpCmd: %s\n",
 * "\tstStringMgr: %d\n" with the argument count, then "\t\t#%d, %s.\n" per argument.
 * @param pTitle title text.
 * @param pstMsg the message.
 * @return the number of arguments; -1 without message (error "if (!pstMsg)").
 */
VY_API int32_t VerIdAzav_Message_print(const char *pTitle, const Message *pstMsg);

/**
 * @brief Frees the command name and the arguments of a Message and clears them.
 * @param pstMsg the message, or null.
 * @return 0.
 */
VY_API int32_t VerIdAzav_Message_destroy(Message *pstMsg);

VY_EXTERN_C_END

#endif /* VERIDAZAV_DEBUG_AIDS_H */
