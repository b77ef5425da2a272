/* HookOnAddSpecJob: passes over special job files that are still being
   written (names ending in .tmp); they are offered again at the next scan. */
parse arg keyword path
if translate(right(path, 4)) = '.TMP' then return keyword
return 'convert'
