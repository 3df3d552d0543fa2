// The coroutine body. Its loops are inlined into this one frame, so that
// every yield happens here and the stack region saved at a yield stays
// small.
#include "coder/coder.h"
#include "coder/decoder.h"
#include "coder/encoder.h"
#include "coder/file_history.h"
#include "coder/run.h"

namespace longdup {

void coder::coder_run() {
  if (coder_begin(*this)) {
    if (!decoding) {
      encode_loop(*this);
    } else if (history_in_file(*this)) {
      decode_loop<true>(*this);
      if (!failure) file_history_settle(*this);
    } else {
      decode_loop<false>(*this);
    }
  }
  coder_end(*this);
}

}  // namespace longdup
