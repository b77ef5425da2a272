/* HookOnBeforeScanQueue: during working hours (9 to 17) jobs of the user
   guest that wait to run are held; the queue releases them after HoldTime. */
hour = left(time(), 2)
if hour < 9 | hour >= 17 then return
if QrvRexxGetJobs('JOBS') \= 'OK' then return
do i = 1 to jobs.0
  if jobs.i._User = 'guest' & jobs.i._Status = 'passive' then
    call QrvRexxSetJobStatus 'HOLD', jobs.i._User, jobs.i._URL, 'CASE'
end
return
