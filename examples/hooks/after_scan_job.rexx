/* HookOnAfterScanJob: after every scan, writes the number of queued jobs
   to a small status file (replaced each time). */
file = QrvRexxGetConfigVar('Directory') || '/queue-length.txt'
call stream file, 'c', 'open write replace'
call lineout file, QrvRexxGetJobCount()
call lineout file
return
