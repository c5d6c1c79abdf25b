/*
 * Rebuilds a result from a base and a zstd delta read in chunks, decoding straight into the
 * caller's output span with the base referenced as the frame's prefix. Each read chunk is fed to
 * the streaming decoder until it is used up, and every newly written stretch goes to the watcher
 * before errors are looked at. The stop flag is checked before each read and after each decoder
 * step. Decoder errors become apply_error values, and success needs exactly one complete frame
 * that fills the output exactly.
 */
#include "download/delta/patch_apply.h"

// The decoder's option to write straight into the caller's buffer.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <vector>

#include "platform/stop_request.h"

namespace delta {
namespace {

struct dctx_free {
    // Deleter for the unique_ptr below, so the context is freed on every return path, early
    // failures included.
    void operator()(ZSTD_DCtx* context) const { (void)ZSTD_freeDCtx(context); }
};

apply_result failed(apply_error error, std::uint64_t written, std::string detail = {}) {
    return {error, written, std::move(detail)};
}

// A decoder error in this module's terms.
apply_result decoder_failed(std::size_t code, std::uint64_t written) {
    // A full output buffer (dstSize_tooSmall) means the delta asks for more than the expected
    // size; any code not listed counts as a damaged delta, and the decoder's error name is kept as
    // detail.
    switch (ZSTD_getErrorCode(code)) {
        case ZSTD_error_dstSize_tooSmall:
            return failed(apply_error::too_long, written, ZSTD_getErrorName(code));
        case ZSTD_error_frameParameter_windowTooLarge:
            return failed(apply_error::window_too_large, written, ZSTD_getErrorName(code));
        case ZSTD_error_memory_allocation:
            return failed(apply_error::no_memory, written, ZSTD_getErrorName(code));
        default:
            return failed(apply_error::bad_delta, written, ZSTD_getErrorName(code));
    }
}

}  // namespace

const char* apply_error_name(apply_error error) {
    switch (error) {
        case apply_error::none:
            return "applied";
        case apply_error::stopped:
            return "stopped";
        case apply_error::unreadable_delta:
            return "delta unreadable";
        case apply_error::bad_delta:
            return "delta damaged";
        case apply_error::window_too_large:
            return "delta window too large";
        case apply_error::too_long:
            return "result too long";
        case apply_error::too_short:
            return "result too short";
        case apply_error::no_memory:
            return "out of memory";
        case apply_error::no_address_space:
            return "no room in the address space";
        case apply_error::cannot_write:
            return "result not written";
    }
    return "unknown";
}

unsigned max_window_log() {
    // A 4-byte pointer selects the decoder's 32-bit window limit; any other pointer size selects
    // the 64-bit one.
    return sizeof(void*) == 4 ? ZSTD_WINDOWLOG_MAX_32 : ZSTD_WINDOWLOG_MAX_64;
}

apply_result apply_patch(std::span<const unsigned char> base, const delta_reader& read, std::span<unsigned char> out,
                         const result_watcher& written, const std::atomic<bool>* stop) {
    std::unique_ptr<ZSTD_DCtx, dctx_free> context(ZSTD_createDCtx());
    if (context == nullptr) return failed(apply_error::no_memory, 0);
    // The result is written in place, so the decoder needs no window buffer
    // however far back the delta reaches; the window limit only bounds what
    // a frame may claim.
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_d_stableOutBuffer, 1}, std::pair{ZSTD_d_windowLogMax, static_cast<int>(max_window_log())}}) {
        const std::size_t code = ZSTD_DCtx_setParameter(context.get(), parameter, value);
        if (ZSTD_isError(code)) return decoder_failed(code, 0);
    }
    // The prefix is referenced, not copied, so base must stay readable and unchanged until
    // decoding finishes.
    const std::size_t prefixed = ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size());
    if (ZSTD_isError(prefixed)) return decoder_failed(prefixed, 0);

    // output.pos counts the bytes written so far and is the count reported by every failure below.
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // Input chunks use the decoder's recommended input size.
    std::vector<unsigned char> chunk(ZSTD_DStreamInSize());
    bool frame_ended = false;
    for (;;) {
        if (platform::stop_requested(stop)) return failed(apply_error::stopped, output.pos);
        const std::ptrdiff_t got = read(chunk);
        if (got < 0) return failed(apply_error::unreadable_delta, output.pos);
        // A zero read is the end of the delta; whether the frame was complete is judged after the
        // loop.
        if (got == 0) break;
        ZSTD_inBuffer input{chunk.data(), static_cast<std::size_t>(got), 0};
        while (input.pos < input.size) {
            // One delta is one frame: what follows it is not the publisher's.
            if (frame_ended) return failed(apply_error::bad_delta, output.pos, "data after the end of the delta");
            const std::size_t in_before = input.pos;
            const std::size_t out_before = output.pos;
            // A result of 0 means the frame is complete; any other non-error value means the frame
            // still needs input.
            const std::size_t code = ZSTD_decompressStream(context.get(), &output, &input);
            // What was written is seen, even by a call that then fails.
            if (output.pos > out_before) {
                // Only the stretch from out_before to output.pos is passed on, so the watcher sees
                // each byte once and in order.
                written(std::span<const unsigned char>(out.data() + out_before, output.pos - out_before));
            }
            if (ZSTD_isError(code)) return decoder_failed(code, output.pos);
            // Once the frame has ended, any input left over fails at the top of the next pass
            // through the loop.
            if (code == 0) {
                frame_ended = true;
            } else if (input.pos == in_before && output.pos == out_before) {
                // No step forward: the result is full and the frame wants more.
                return failed(apply_error::too_long, output.pos);
            }
            if (platform::stop_requested(stop)) return failed(apply_error::stopped, output.pos);
        }
    }
    // A delta that runs out before its frame ends is damaged, however many bytes were written.
    if (!frame_ended) return failed(apply_error::bad_delta, output.pos, "the delta ends inside its frame");
    // For example, with out holding 1000 bytes and the frame ending after 900, this returns
    // too_short with 900 written.
    if (output.pos < out.size()) return failed(apply_error::too_short, output.pos);
    return {apply_error::none, output.pos, {}};
}

}  // namespace delta
