/*
 * quote_c.h - the C interface of the market-data client library.
 *
 * A host passes one JSON request and receives one JSON response:
 *
 *   request : {"method": "<wire name>", "params": {...}, "timeout_ms": <int>}
 *   response: {"ok": true, "data": ...}  or
 *             {"ok": false, "error": {"code": "...", "message": "..."}}
 *
 * Requests are NUL-terminated UTF-8 texts of at most 1,048,576 bytes (the
 * library never reads past 1,048,577 bytes). Responses are UTF-8 JSON without
 * a trailing newline.
 *
 * Thread safety: every function may be called from any thread at any time.
 * Calls that use the logged-in client are serialised inside the library;
 * "methods", "version" and "auth_qrcode" answer without waiting for them.
 * Every call first waits until the library's one-time start-up has finished.
 */
#ifndef QUOTE_C_H
#define QUOTE_C_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Answers `request` in newly allocated memory. The result is NUL-terminated,
 * never NULL, and belongs to the caller, who releases it with FreeResult.
 * A NULL request is answered with an invalid_request response.
 */
char *CallAlloc(const char *request);

/*
 * Answers `request` into the caller's buffer `out` of `out_size` bytes.
 * Result codes:
 *    0  the response and a terminating NUL were written
 *   -1  the buffer is smaller than the response plus its NUL; untouched
 *   -2  request or out is NULL, or out_size <= 0; untouched
 *   -3  the written text is not valid JSON, or writing failed unexpectedly
 * The library keeps no reference to either buffer.
 */
int Call(const char *request, char *out, int out_size);

/*
 * Releases a result of CallAlloc. NULL is ignored. The memory of a large
 * result (1 MiB or more) may be kept for the library's next large result (at
 * most four blocks and 32 MiB together; the "_close" method releases them).
 */
void FreeResult(char *result);

#ifdef __cplusplus
}
#endif

#endif /* QUOTE_C_H */
