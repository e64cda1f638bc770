#include "platform/DatagramBatch.h"

// Windows has no submission ring to hand the kernel many datagrams at once:
// each is sent on its own, with the same results and errors.
void NvSendDatagrams(NvDatagram* datagrams, size_t count)
{
    int lastError = 0;
    for (size_t i = 0; i < count; ++i) {
        NvDatagram& d = datagrams[i];
        if (d.size > 0 && !d.data) {
            d.result = -1;
            d.error = NV_WSAEINVAL;
        } else {
            d.result = NvSendTo(d.socket, d.data, d.size, d.to);
            d.error = d.result < 0 ? NvLastSocketError() : 0;
        }
        if (d.result < 0)
            lastError = d.error;
    }
    if (lastError != 0)
        NvSetLastSocketError(lastError);
}
