/* HookOnAddJob: queues only jobs of known users. A refused job file is
   renamed so that it is not offered (and logged) again at every scan.
   Whoever wrote the job file chose its name, so the name never becomes part
   of a command: it goes through a file, and a fixed command reads it. */
parse arg keyword path
if QrvRexxGetHotJob('JOB') \= 'OK' then return 'queue'
if wordpos(translate(job._User), 'ALICE BOB GUEST') > 0 then return 'queue'
names = QrvRexxGetConfigVar('Directory') || '/refused.name'
call stream names, 'c', 'open write replace'
call charout names, path
call stream names, 'c', 'close'
address cmd 'f=$(cat -- "'names'") && mv -f -- "$f" "$f.refused"'
return keyword
