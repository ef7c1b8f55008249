       >>SOURCE FORMAT IS FREE
*> Temporary storage, time, storage, resources and an unsupported
*> command, in free format (switched on by the directive above), lower
*> case, with statements in copybooks (nested, with REPLACING) and
*> numeric arguments of every usage.
identification division.
program-id. TXTSQ.
data division.
working-storage section.
01 ws-item   pic x(20).
01 ws-back   pic x(20).
01 ws-q      pic x(8) value 'TXQUEUE'.
01 n-disp    pic 9(4).
01 n-comp    pic s9(4) comp.
01 n-comp3   pic s9(7) comp-3.
01 n-comp5   pic s9(9) comp-5.
01 n-word    pic s9(8) comp.
01 ws-resp   pic s9(8) comp.
01 ws-ed     pic -(8)9.
01 ws-abs    pic s9(15) comp-3.
01 ws-date   pic x(8).
01 ws-time   pic x(8).
linkage section.
01 lk-area   pic x(100).
procedure division.
    move 'FIRST ITEM' to ws-item
    copy TXQCMD replacing ==:ITEM:== by ==ws-item== ==:NUM:== by ==n-disp==.
    display 'WRITEQ NUMITEMS ' n-disp
    move 'SECOND ITEM' to ws-item
    exec cics writeq ts queue(ws-q) from(ws-item) numitems(n-comp)
    end-exec
    move n-comp to ws-ed
    display 'WRITEQ NUMITEMS ' function trim(ws-ed)
    move 1 to n-comp3
    exec cics readq ts queue(ws-q) into(ws-back) item(n-comp3)
         numitems(n-comp5) end-exec
    move n-comp5 to ws-ed
    display 'READQ ' function trim(ws-back) ' NUMITEMS ' function trim(ws-ed)
    exec cics readq ts next queue('TXQUEUE') into(ws-back) end-exec
    display 'READQ NEXT ' function trim(ws-back)
    move 2 to n-word
    exec cics readq ts queue(ws-q) into(ws-back) item(n-word) end-exec
    display 'READQ ITEM 2 ' function trim(ws-back)
    exec cics readq ts queue(ws-q) into(ws-back) item(9) resp(ws-resp)
    end-exec
    if ws-resp = dfhresp(itemerr) display 'ITEMERR' end-if
    exec cics deleteq ts queue(ws-q) end-exec
    exec cics readq ts queue(ws-q) into(ws-back) item(1) resp(ws-resp) end-exec
    evaluate true
      when ws-resp = dfhresp(qiderr) display 'QIDERR'
      when other display 'NO QIDERR'
    end-evaluate
    exec cics asktime abstime(ws-abs) end-exec
    exec cics formattime abstime(ws-abs) yyyymmdd(ws-date) time(ws-time)
         resp(ws-resp) end-exec
    move ws-resp to ws-ed
    display 'FORMATTIME ' function trim(ws-ed)
    exec cics getmain set(address of lk-area) flength(length of lk-area)
         initimg('*') resp(ws-resp) end-exec
    display 'GETMAIN ' lk-area(1:3)
    exec cics enq resource(ws-q) length(length of ws-q) end-exec
    exec cics deq resource(ws-q) length(8) end-exec
    exec cics syncpoint end-exec
    exec cics freemain data(lk-area) resp(ws-resp) end-exec
    move ws-resp to ws-ed
    display 'FREEMAIN ' function trim(ws-ed)
    exec cics return end-exec.
