/* HookOnLoad: keeps the daemon from starting while a maintenance flag file
   lies in its directory. Answering the argument ("EXIT") stops the start;
   the daemon then exits with code 128. */
parse arg keyword
flag = QrvRexxGetConfigVar('Directory') || '/maintenance.flag'
if stream(flag, 'c', 'query exists') \= '' then return keyword
return 'start'
