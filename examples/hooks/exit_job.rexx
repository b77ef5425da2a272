/* HookOnExitJob: records every finished run; after the third failed run of a
   job its user gets a line in a separate file. The argument is the user, the
   URL and the download's result code. */
parse arg user url rc
dir = QrvRexxGetConfigVar('Directory')
call lineout dir'/runs.txt', date('S') time() user rc url
call lineout dir'/runs.txt'
if rc \= 0 & QrvRexxGetHotJob('JOB') = 'OK' then
  if job._Count + 1 >= 3 then do
    call lineout dir'/failures.txt', user url 'failed' job._Count + 1 'times, last rc' rc
    call lineout dir'/failures.txt'
  end
return
