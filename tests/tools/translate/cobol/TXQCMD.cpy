*> A statement in a copybook: WRITEQ TS of :ITEM:, its count in :NUM:.
    exec cics writeq ts
         queue(ws-q) from(:ITEM:)
         numitems(:NUM:)
    end-exec
    copy TXQIN.
