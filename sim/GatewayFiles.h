// The file requests of one gateway connection, carried out in the store
// (FileStore.h):
//
//   14028, 14012 (folder)                 make the folder (one level: its
//                                         parent must exist), then answer;
//                                         14012 also remembers it for 14020
//   14030, 14042 (name)                   size and 32-bit byte sum of the
//                                         file; 0 and 0 when there is none
//   14032 (name, length, length)          open a transfer into name
//   14020 (name, length, length)          the same; a name without a folder
//                                         lands in the folder of the last
//                                         14012 (else in the root)
//   14000 (n, n bytes)                    the next bytes of the open transfer;
//                                         the file is replaced only once all
//                                         `length` bytes came (Upload.h)
//   14044 (image name, temporary name)    the temporary file is renamed over
//                                         the image; answered only then
//
// A request that is refused (a name outside the root, a missing folder, a
// malformed record) gets no answer, so the client's step sees a time-out, as
// it would with a gateway that cannot do what was asked. Fault switches:
// refuse-transfer, bad-check and the transfer cut (TransferCut.h).
#pragma once

#include "sim/GatewaySettings.h"
#include "sim/Upload.h"

#include <string>

class CFileStore;
class CNVMSG;
class CTransferCut;

class CGatewayFiles {
public:
    CGatewayFiles(CFileStore* store, const CGatewaySettings* settings, CTransferCut* cut)
        : m_store(store), m_settings(settings), m_cut(cut)
    {
    }

    // Handles the file codes above and returns true; false for any other
    // code (the caller decides those). *decision gets the answer, none, or a
    // close of the connection (a transfer cut).
    bool Handle(CNVMSG& record, CRecordDecision* decision);

private:
    void EnsureFolder(CNVMSG& record, CRecordDecision* decision);
    void Check(CNVMSG& record, CRecordDecision* decision);
    void BeginTransfer(CNVMSG& record, CRecordDecision* decision);
    void TakeChunk(CNVMSG& record, CRecordDecision* decision);
    void MoveImage(CNVMSG& record, CRecordDecision* decision);

    CFileStore* m_store;
    const CGatewaySettings* m_settings;
    CTransferCut* m_cut;
    CUpload m_upload;
    int64_t m_cutAt = -1;          // chunk bytes after which this transfer is cut
    std::string m_storageFolder;   // the folder of the last 14012, as sent
};
