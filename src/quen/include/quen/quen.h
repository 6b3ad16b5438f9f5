#pragma once

/* The QUEN messaging bus: the C interface of libquen.
 *
 * A process connects to its user's message daemon as connection 0 (quen_init) and
 * may launch peers (quen_invoke), each joined to it by a connection of its own
 * (numbers >= 1, never reused within a process). Every call runs on the caller's
 * thread; the callback is called from inside quen_recv_read_and_parse_message and
 * quen_dispatch_pending (the Qt integration calls the latter from the event loop).
 * Calls that return int return nonzero on success and 0 on failure; after a failure,
 * quen_last_error() says why. The timed calls (quen_send_msg_timeout, quen_wait_timeout)
 * return -1 when their time ran out, which is no failure of the connection: the call
 * may be repeated. */

#ifdef __cplusplus
extern "C" {
#endif

/* libquen is built with QUEN_BUILDING_LIBRARY defined and used without it, so a
 * Windows build exports from the library and imports everywhere else. */
#if defined(_WIN32)
#  if defined(QUEN_BUILDING_LIBRARY)
#    define QUEN_API __declspec(dllexport)
#  else
#    define QUEN_API __declspec(dllimport)
#  endif
#else
#  define QUEN_API __attribute__((visibility("default")))
#endif

/** Message categories. */
typedef enum QuenCatE {
  QUEN_CAT_TERMINATE = 3,       /**< disconnect and exit with status 0 */
  QUEN_CAT_REQUEST = 7,         /**< a request that expects a reply */
  QUEN_CAT_REPLY = 8,           /**< positive reply */
  QUEN_CAT_NEGATIVE_REPLY = 12, /**< negative reply */
  QUEN_CAT_PEER_GONE = 13       /**< the peer of a connection has gone */
} QuenCatE;

/** Longest message text, in bytes; a text and its NUL fit QUEN_RECV_BUFFER_SIZE. */
#define QUEN_MAX_TEXT 5803
/** Size of the buffer that quen_recv_msg fills. */
#define QUEN_RECV_BUFFER_SIZE 5804
/** Size of the error buffer that quen_invoke fills. */
#define QUEN_ERROR_BUFFER_SIZE 1024
/** Size of the text buffer that quen_wait fills. */
#define QUEN_WAIT_BUFFER_SIZE 256
/** Bytes that the waits read ahead per connection: once a connection's queued messages
 * (each counted as its text and a small fixed amount of bookkeeping) reach this, the
 * connection is not read until the application has taken some, so that its sender meets
 * a full socket and waits. Nothing is dropped. */
#define QUEN_QUEUE_LIMIT (1024 * 1024)
/** Bytes that a send blocked on a full socket reads ahead on that same connection. It
 * reads past QUEN_QUEUE_LIMIT, so that two processes sending to each other both get
 * through; at this limit it stops reading as well and only waits for room. */
#define QUEN_SEND_QUEUE_LIMIT (64 * 1024 * 1024)

/** The application's callback: a message waits on `connection`; take it with quen_recv_msg. */
typedef void (*QuenCallback)(int connection);

/** Connects to the daemon as connection 0 (starting it when none answers, unless
 * QUEN_NO_AUTOSTART=1), and to the parent when this process was launched as a peer.
 * Removes its own arguments (--quen-socket PATH, --quen-socket=PATH, none after a
 * "--") from argv in place and lowers *argc; argv is changed only on success. Writes
 * this process's id (its pid) through `id`. Fails while already initialized. A
 * standard descriptor (0, 1, 2) that is closed is opened on /dev/null first, so that
 * none of the bus's descriptors takes its place. The daemon is found through
 * QUEN_DAEMON, else beside the running program, in the installation, then on PATH. */
QUEN_API int quen_init(int* argc, char** argv, int* id);
/** Closes every connection, ends launched peers and forgets the callback and every
 * queued message; 0 when not initialized. quen_init may be called again afterwards. */
QUEN_API int quen_deinit(void);

QUEN_API void quen_set_callback(QuenCallback callback);
/** Sets the status text that the daemon lists for this process (connection 0 only). */
QUEN_API int quen_set_status(int connection, const char* status);
/** Sends the status text to the daemon and waits for it to be taken (connection 0). */
QUEN_API int quen_send_status_to_daemon(int connection);
/** Sends the status text to the daemon without waiting for it to be taken: for a
 * status that changes often, such as a run's progress. A refusal is not reported. */
QUEN_API int quen_post_status_to_daemon(int connection);

/** Takes the message that waits on `connection` (queued or readable now) into
 * `text`, which must hold QUEN_RECV_BUFFER_SIZE bytes; never blocks. 0 when none waits. */
QUEN_API int quen_recv_msg(int connection, int* category, char* text);
/** Sends one message. `length` 0 sends the text up to its NUL, otherwise exactly that
 * many bytes. Texts longer than QUEN_MAX_TEXT are refused and nothing is sent. Blocks
 * while the peer's socket is full, without limit. */
QUEN_API int quen_send_msg(int connection, int category, const char* text, int length);
/** quen_send_msg that waits at most `timeout_ms` milliseconds for room (0: does not
 * wait; negative: no limit). Returns 1 once sent, 0 on failure, and -1 when the time
 * ran out; the message is then not sent at all (never in part). */
QUEN_API int quen_send_msg_timeout(int connection, int category, const char* text, int length,
                                   int timeout_ms);

/** Launches `program` with `options` split at blanks, joined by a new connection whose
 * number is stored in *connection. The program is looked for beside the running
 * program, in the installation's program folder, then on PATH. On failure returns 0
 * and writes a one-line reason into errorText (QUEN_ERROR_BUFFER_SIZE bytes).
 * `a`, `b` and `c` are accepted for compatibility and not used. */
QUEN_API int quen_invoke(int* connection, const char* program, const char* a, const char* options,
                         int b, char* errorText, const char* c);
/** Ends a launched peer (SIGTERM, then SIGKILL after a one-second grace period), reaps
 * it, closes its connection and drops its queued messages. Also forgets a peer that
 * has already gone. 0 for connections that are no launched peer (0, the parent). */
QUEN_API int quen_kill(int connection);
/** quen_kill with a grace period of `grace_ms` milliseconds between SIGTERM and SIGKILL
 * (0: SIGKILL at once unless the peer has already ended; negative: the one second of
 * quen_kill). */
QUEN_API int quen_kill_grace(int connection, int grace_ms);
/** The connection of the launched peer whose process id is `pid`, or -1 when no
 * launched peer of this process has that id (also before quen_init). */
QUEN_API int quen_peer_connection(int pid);

/** Blocks for the next message from `connection`; messages on other connections that
 * arrive meanwhile are queued for later dispatch. `text` holds QUEN_WAIT_BUFFER_SIZE
 * bytes and receives at most 255 bytes and a NUL (longer texts are cut). When the peer
 * goes, the one category-13 message is returned; after it, and for unknown
 * connections, returns 0 at once. There is no time limit. `d`, `e`, `f` are not used. */
QUEN_API int quen_wait(int connection, int* category, char* text, void* d, int e, int f);
/** quen_wait that blocks at most `timeout_ms` milliseconds (0: only what is there now;
 * negative: no limit). Returns 1 with a message, 0 on failure (as quen_wait), and -1
 * when the time ran out; nothing is lost then, and a later wait still gets the
 * message. */
QUEN_API int quen_wait_timeout(int connection, int* category, char* text, int timeout_ms);
/** Blocks for the next message on any connection (queued ones first) and calls the
 * callback once with its connection. A message that the callback does not take with
 * quen_recv_msg is dropped when the callback returns. Returns 0 when no connection is
 * left to wait on. The argument is not used (the framework passes 0). */
QUEN_API int quen_recv_read_and_parse_message(int unused);

/** The connection to the process that launched this one as a peer (quen_invoke), or
 * -1 when this process was not launched that way. Valid after quen_init. */
QUEN_API int quen_parent(void);

/** A descriptor that is readable while some connection has traffic or messages wait
 * in the queue (for example those queued during a quen_wait); -1 before quen_init.
 * For event loops: watch it, then call quen_dispatch_pending. */
QUEN_API int quen_fd(void);
/** Calls the callback for every message that waits now, without blocking; returns how
 * many were dispatched. Messages that arrive meanwhile wait for the next call. */
QUEN_API int quen_dispatch_pending(void);

/** How many received frames this process dropped as malformed (a bad header, a length
 * other than announced, a text above QUEN_MAX_TEXT). */
QUEN_API unsigned long quen_dropped_frames(void);

/** Why the last call that failed or timed out did so, as one line without a line end
 * ("" while none has). quen_init's reasons name the socket path. The text stays valid
 * until the next call into the library. */
QUEN_API const char* quen_last_error(void);

/** A number that changes with every quen_init and quen_deinit: connections belong to the
 * generation in which they were made, and are gone once it has changed. 0 before the
 * first quen_init. */
QUEN_API unsigned quen_generation(void);

/** Looks for the program `name` as quen_invoke does (a name with a slash as it is,
 * else beside the running program, in the installation's program folder, then on PATH)
 * and writes its path, NUL-terminated, into `buffer` of `size` bytes. 0 when nothing
 * executable is found or the path does not fit (quen_last_error says which). Needs no
 * quen_init. */
QUEN_API int quen_find_program(const char* name, char* buffer, int size);

/** The daemon socket of the bus: the one quen_init connected to, or before it (and
 * after quen_deinit) the one it would try first without a --quen-socket argument. The
 * text stays valid until the next call into the library. */
QUEN_API const char* quen_socket_path(void);

/** Bytes queued for `connection` now, counted as QUEN_QUEUE_LIMIT counts them; 0 for
 * unknown connections. For diagnostics and tests. */
QUEN_API unsigned long quen_queued_bytes(int connection);

#ifdef __cplusplus
}
#endif
