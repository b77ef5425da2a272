/* HookOnAfterScanQueue: after every queue pass, writes the whole queue, one
   job a line, to a status file (replaced each time). */
file = QrvRexxGetConfigVar('Directory') || '/queue-status.txt'
call stream file, 'c', 'open write replace'
if QrvRexxGetJobs('JOBS') = 'OK' then
  do i = 1 to jobs.0
    call lineout file, left(jobs.i._Status, 10) left(jobs.i._User, 12) ,
                       'tries' jobs.i._Count 'rc' jobs.i._RC jobs.i._URL
  end
call lineout file
return
