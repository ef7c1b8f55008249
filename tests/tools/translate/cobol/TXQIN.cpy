*> Nested in TXQCMD: a statement without a period after END-EXEC.
    exec cics readq ts queue(ws-q) into(ws-back) item(1) end-exec
    display 'COPYBOOK READQ ' function trim(ws-back)
